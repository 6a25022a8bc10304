// The IO records of a list of users between two points in time.
#include <optional>

#include "entry_points.h"
#include "link/byte_channel.h"
#include "logs/log_reading.h"
#include "protocol/arguments.h"
#include "protocol/bulk_transfer.h"
#include "protocol/framing.h"

using namespace pq640;

namespace {

// The request of both commands: count, IDs, selector, from, to; all sent as
// the caller gave them. Ends after the response header.
ResultCode SendUsersQuery(const CommandInfo& command, std::uint32_t n, const std::uint32_t* ids,
                          std::uint8_t selector, const PQ640_DateTime* from,
                          const PQ640_DateTime* to) {
  // The batch size is checked before anything is sent, so an out-of-range n starts no request.
  if (!IsValidBatchSize(n)) return PQ640_OUT_OF_RANGE;
  if (const ResultCode r = StartRequest(command); r != PQ640_OK) return r;
  if (const ResultCode r = SendU32(n); r != PQ640_OK) return r;
  // The IDs go as one block of n * kIdStride bytes, read from the start of the caller's array,
  // which must hold that many.
  if (const ResultCode r = SendBytes(Slot(ids, 0, kIdStride), n * kIdStride); r != PQ640_OK) {
    return r;
  }
  // After the IDs come the selector and then both times, in the order the terminal expects.
  if (const ResultCode r = SendU8(selector); r != PQ640_OK) return r;
  if (const ResultCode r = SendBytes(Slot(from, 0, kDateTimeSize), kDateTimeSize); r != PQ640_OK) {
    return r;
  }
  if (const ResultCode r = SendBytes(Slot(to, 0, kDateTimeSize), kDateTimeSize); r != PQ640_OK) {
    return r;
  }
  return ReadResponseHeader(ResponsePayload::kFollows);
}

// Shared by the unbounded and bounded entry points; the records come back exactly as for the IO
// log query.
ResultCode ReadUsersIORecords(std::uint32_t n, const std::uint32_t* ids, std::uint8_t selector,
                              const PQ640_DateTime* from, const PQ640_DateTime* to,
                              std::optional<std::uint32_t> capacity, std::uint32_t* count,
                              PQ640_IORecord* records, PQ640_ProgressCallback callback) {
  // Null pointers are refused here, before n is checked in SendUsersQuery, so neither fault sends
  // anything.
  if (AnyNull(ids, from, to, count, records)) return PQ640_INVALID_ARGUMENT;
  if (const ResultCode r =
          SendUsersQuery(kCommandInfo<Command::kGetUsersIORecord>, n, ids, selector, from, to);
      r != PQ640_OK) {
    return r;
  }
  // The same receiver as the IO log read: the count, the checked records, then the checksum.
  return ReceiveIORecords(count, records, callback, capacity);
}

}  // namespace

ResultCode pq640::entry::GetUsersIORecord(
    std::uint32_t n, const std::uint32_t* ids, std::uint8_t selector, const PQ640_DateTime* from,
    const PQ640_DateTime* to, std::uint32_t* count, PQ640_IORecord* records,
    PQ640_ProgressCallback callback) {
  // No capacity is given, so std::nullopt goes to the capacity check.
  return ReadUsersIORecords(n, ids, selector, from, to, std::nullopt, count, records, callback);
}

ResultCode pq640::entry::GetUsersIORecordBounded(
    std::uint32_t n, const std::uint32_t* ids, std::uint8_t selector, const PQ640_DateTime* from,
    const PQ640_DateTime* to, std::uint32_t capacity, std::uint32_t* count,
    PQ640_IORecord* records, PQ640_ProgressCallback callback) {
  // The caller's capacity bounds how many records may be written.
  return ReadUsersIORecords(n, ids, selector, from, to, capacity, count, records, callback);
}

ResultCode pq640::entry::GetUsersIORecordNum(
    std::uint32_t n, const std::uint32_t* ids, std::uint8_t selector, const PQ640_DateTime* from,
    const PQ640_DateTime* to, std::uint32_t* count) {
  // The count needs no records array, so only the query inputs and count must be non-null.
  if (AnyNull(ids, from, to, count)) return PQ640_INVALID_ARGUMENT;
  if (const ResultCode r =
          SendUsersQuery(kCommandInfo<Command::kGetUsersIORecordNum>, n, ids, selector, from, to);
      r != PQ640_OK) {
    return r;
  }
  // The answer is a bare count and its trailer.
  return ReceiveRecordCount(count);
}
