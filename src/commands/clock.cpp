// Reading and setting the terminal's clock, checked in both directions.
#include "entry_points.h"
#include "commands/calendar.h"
#include "protocol/arguments.h"
#include "protocol/framing.h"

using namespace pq640;

// Sends no request payload and has the reply fill the caller's struct byte for byte, so the layout
// of PQ640_DateTime must match what the terminal sends.
ResultCode pq640::entry::GetDateTime(PQ640_DateTime* date_time) {
  if (AnyNull(date_time)) return PQ640_INVALID_ARGUMENT;
  const ResultCode result = TransactReading(kCommandInfo<Command::kGetDateTime>, nullptr, 0,
                                            reinterpret_cast<std::uint8_t*>(date_time),
                                            sizeof *date_time);
  if (result != PQ640_OK) return result;
  // A reply that fails IsValidDateTime is reported as PQ640_INVALID_ARGUMENT, and the caller's
  // struct may still hold the rejected bytes.
  return IsValidDateTime(*date_time) ? PQ640_OK : PQ640_INVALID_ARGUMENT;
}

ResultCode pq640::entry::SetDateTime(const PQ640_DateTime* date_time) {
  if (AnyNull(date_time)) return PQ640_INVALID_ARGUMENT;
  // Rejected here, before any transaction, so an invalid value never reaches the terminal.
  if (!IsValidDateTime(*date_time)) return PQ640_INVALID_ARGUMENT;
  return Transact(kCommandInfo<Command::kSetDateTime>,
                  reinterpret_cast<const std::uint8_t*>(date_time), sizeof *date_time);
}
