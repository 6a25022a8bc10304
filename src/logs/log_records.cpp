// The IO log and the administrator log, selected by a query the terminal
// interprets: count, read, add and delete.
#include <optional>

#include "entry_points.h"
#include "commands/calendar.h"
#include "link/byte_channel.h"
#include "logs/log_reading.h"
#include "protocol/arguments.h"
#include "protocol/bulk_transfer.h"
#include "protocol/framing.h"

namespace pq640 {

// Reads the record count, then each record straight into the caller's array, then the trailer's
// checksum. *count is reset first and grows only after a record's date and time pass
// IsValidDateTime. After a failure part-way it therefore says how many leading slots hold
// received, checked records: a failure on the fourth of ten records leaves 3.
ResultCode ReceiveIORecords(std::uint32_t* count, PQ640_IORecord* records,
                            PQ640_ProgressCallback callback, std::optional<std::uint32_t> capacity) {
  std::uint32_t n = 0;
  if (const ResultCode r = ReceiveU32(&n); r != PQ640_OK) return r;
  // Checked before any record is read, so an answer larger than the caller's capacity ends the
  // command with nothing written into records.
  if (!EntriesFit(n, capacity, count)) return PQ640_BUFFER_TOO_SMALL;
  *count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Progress is reported before each record with the number already done, and once more with n
    // after the loop. The callback therefore sees 0 up to n; with n of 0 it is called once, with 0
    // and 0.
    ReportProgress(callback, n, i);
    std::uint8_t* record = Slot(records, i, kLogRecordSize);
    if (const ResultCode r = ReceiveBytes(record, kLogRecordSize); r != PQ640_OK) return r;
    // A record that fails the check has already been written into its slot but is not counted, and
    // the rest of the answer is left unread.
    if (!IsValidDateTime(record)) return PQ640_INVALID_ARGUMENT;
    ++*count;
  }
  ReportProgress(callback, n, n);
  // The checksum's result decides the call even when every record was stored and counted.
  return VerifyChecksum();
}

// *count is written as received, before the trailer is checked, so it holds a value even when the
// checksum result is not PQ640_OK.
ResultCode ReceiveRecordCount(std::uint32_t* count) {
  if (const ResultCode r = ReceiveU32(count); r != PQ640_OK) return r;
  return VerifyChecksum();
}

}  // namespace pq640

using namespace pq640;

namespace {

// Every command that takes a query sends these raw bytes, kRecordQuerySize of them.
const std::uint8_t* QueryBytes(const PQ640_RecordQuery* query) { return query->bytes; }

// Request with the query as payload, up to the response header.
ResultCode SendQuery(const CommandInfo& command, const PQ640_RecordQuery* query) {
  // Each step returns at once on failure; a caller reads the payload only after this returns
  // PQ640_OK.
  if (const ResultCode r = StartRequest(command); r != PQ640_OK) return r;
  if (const ResultCode r = SendBytes(QueryBytes(query), kRecordQuerySize); r != PQ640_OK) return r;
  return ReadResponseHeader(ResponsePayload::kFollows);
}

// Shared by the IO and administrator counts; the caller picks the command.
ResultCode CountRecords(const CommandInfo& command, const PQ640_RecordQuery* query,
                        std::uint32_t* count) {
  // Null arguments are refused before any request starts, so nothing goes on the link.
  if (AnyNull(query, count)) return PQ640_INVALID_ARGUMENT;
  if (const ResultCode r = SendQuery(command, query); r != PQ640_OK) return r;
  return ReceiveRecordCount(count);
}

// Shared by the unbounded and bounded entry points; std::nullopt means no capacity was given.
ResultCode ReadIORecords(const PQ640_RecordQuery* query, std::optional<std::uint32_t> capacity,
                         std::uint32_t* count, PQ640_IORecord* records,
                         PQ640_ProgressCallback callback) {
  if (AnyNull(query, count, records)) return PQ640_INVALID_ARGUMENT;
  if (const ResultCode r = SendQuery(kCommandInfo<Command::kGetIORecord>, query); r != PQ640_OK) {
    return r;
  }
  return ReceiveIORecords(count, records, callback, capacity);
}

// Administrator log records are passed through unchecked; only an answer
// whose trailer matched tells the caller how many records it holds.
ResultCode ReadAdminRecords(const PQ640_RecordQuery* query, std::optional<std::uint32_t> capacity,
                            std::uint32_t* count, PQ640_AdminRecord* records,
                            PQ640_ProgressCallback callback) {
  if (AnyNull(query, count, records)) return PQ640_INVALID_ARGUMENT;
  if (const ResultCode r = SendQuery(kCommandInfo<Command::kGetAdminRecord>, query);
      r != PQ640_OK) {
    return r;
  }
  std::uint32_t n = 0;
  // Unlike ReceiveIORecords, *count is not reset here and the records get no date check.
  if (const ResultCode r = ReceiveU32(&n); r != PQ640_OK) return r;
  if (!EntriesFit(n, capacity, count)) return PQ640_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < n; ++i) {
    ReportProgress(callback, n, i);
    // Each record lands directly in its slot, so on a failure the earlier slots are already
    // overwritten while *count is left as it was.
    if (const ResultCode r = ReceiveBytes(Slot(records, i, kLogRecordSize), kLogRecordSize);
        r != PQ640_OK) {
      return r;
    }
  }
  ReportProgress(callback, n, n);
  if (const ResultCode r = VerifyChecksum(); r != PQ640_OK) return r;
  *count = n;
  return PQ640_OK;
}

}  // namespace

ResultCode pq640::entry::GetIORecord(const PQ640_RecordQuery* query,
                                                            std::uint32_t* count,
                                                            PQ640_IORecord* records,
                                                            PQ640_ProgressCallback callback) {
  // No capacity is passed; the bounded form below passes the caller's.
  return ReadIORecords(query, std::nullopt, count, records, callback);
}

ResultCode pq640::entry::GetIORecordBounded(
    const PQ640_RecordQuery* query, std::uint32_t capacity, std::uint32_t* count,
    PQ640_IORecord* records, PQ640_ProgressCallback callback) {
  return ReadIORecords(query, capacity, count, records, callback);
}

ResultCode pq640::entry::GetIORecordNum(const PQ640_RecordQuery* query,
                                                               std::uint32_t* count) {
  return CountRecords(kCommandInfo<Command::kGetIORecordNum>, query, count);
}

ResultCode pq640::entry::AddIORecord(const PQ640_IORecord* record) {
  if (AnyNull(record)) return PQ640_INVALID_ARGUMENT;
  // The single record is the whole payload; Transact carries the exchange.
  return Transact(kCommandInfo<Command::kAddIORecord>, Slot(record, 0, kLogRecordSize),
                  kLogRecordSize);
}

ResultCode pq640::entry::DeleteIORecord(const PQ640_RecordQuery* query) {
  if (AnyNull(query)) return PQ640_INVALID_ARGUMENT;
  // Deletes whatever the query selects, sending the same bytes a read or count would send.
  return Transact(kCommandInfo<Command::kDeleteIORecord>, QueryBytes(query), kRecordQuerySize);
}

ResultCode pq640::entry::GetAdminRecord(const PQ640_RecordQuery* query,
                                                               std::uint32_t* count,
                                                               PQ640_AdminRecord* records,
                                                               PQ640_ProgressCallback callback) {
  return ReadAdminRecords(query, std::nullopt, count, records, callback);
}

ResultCode pq640::entry::GetAdminRecordBounded(
    const PQ640_RecordQuery* query, std::uint32_t capacity, std::uint32_t* count,
    PQ640_AdminRecord* records, PQ640_ProgressCallback callback) {
  return ReadAdminRecords(query, capacity, count, records, callback);
}

ResultCode pq640::entry::GetAdminRecordNum(const PQ640_RecordQuery* query,
                                                                  std::uint32_t* count) {
  return CountRecords(kCommandInfo<Command::kGetAdminRecordNum>, query, count);
}

ResultCode pq640::entry::AddAdminRecord(const PQ640_AdminRecord* record) {
  if (AnyNull(record)) return PQ640_INVALID_ARGUMENT;
  // Sends the record's raw bytes unchecked, like the administrator records read back.
  return Transact(kCommandInfo<Command::kAddAdminRecord>, record->bytes, kLogRecordSize);
}

ResultCode pq640::entry::DeleteAdminRecord(const PQ640_RecordQuery* query) {
  if (AnyNull(query)) return PQ640_INVALID_ARGUMENT;
  return Transact(kCommandInfo<Command::kDeleteAdminRecord>, QueryBytes(query), kRecordQuerySize);
}
