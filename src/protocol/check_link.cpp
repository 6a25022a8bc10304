// The smallest complete transaction: a request without payload and a bare answer.
#include "entry_points.h"
#include "protocol/framing.h"

using namespace pq640;

ResultCode pq640::entry::CheckLink() {
  return Transact(kCommandInfo<Command::kCheckLink>, nullptr, 0);
}
