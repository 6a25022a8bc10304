// Reading and writing the terminal's 256-byte settings block.
#include "entry_points.h"
#include "commands/system_data_rules.h"
#include "protocol/arguments.h"
#include "protocol/framing.h"

using namespace pq640;

ResultCode pq640::entry::GetSystemData(PQ640_SystemData* block) {
  if (AnyNull(block)) return PQ640_INVALID_ARGUMENT;
  // No request payload; the reply is read straight into block->bytes at its full size.
  const ResultCode result = TransactReading(kCommandInfo<Command::kGetSystemData>, nullptr, 0,
                                            block->bytes, sizeof block->bytes);
  if (result != PQ640_OK) return result;
  // The reading rules decide the result, and on failure the block still holds the bytes just read.
  return CheckSystemData(*block, Direction::kReading);
}

ResultCode pq640::entry::SetSystemData(const PQ640_SystemData* block) {
  if (AnyNull(block)) return PQ640_INVALID_ARGUMENT;
  // Checked with the writing rules before anything is sent, so a rejected block causes no
  // transaction.
  if (const ResultCode r = CheckSystemData(*block, Direction::kWriting); r != PQ640_OK) return r;
  return Transact(kCommandInfo<Command::kSetSystemData>, block->bytes, sizeof block->bytes);
}
