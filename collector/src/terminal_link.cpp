/*
 * Wraps a PQ640 session to one terminal. The constructor configures and opens the link, and the
 * destructor closes the port. Every library result goes through Check, which throws LinkError
 * carrying the call name and code. Reads size their buffer from an expected count with
 * ReadCapacity. When the terminal announces more records than fit, the read is repeated at the
 * announced size, up to a ceiling and a fixed number of retries. The records are then copied into
 * RawRecord, whatever their log.
 */
#include "terminal_link.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pq640collect {
namespace {

// Any result other than PQ640_OK becomes an exception, so callers continue only on success.
void Check(const char* call, PQ640_ResultCode code) {
  if (code != PQ640_OK) throw LinkError(call, code);
}

// The memcpy into RawRecord below relies on both record types having exactly its size.
static_assert(sizeof(PQ640_IORecord) == sizeof(RawRecord) && sizeof(PQ640_AdminRecord) == sizeof(RawRecord));

// One capacity-checked read into an array of `capacity` records; the
// terminal's announced count comes back in `count` on -105.
template <typename Record>
PQ640_ResultCode ReadInto(PQ640_Session* session, const PQ640_RecordQuery& query, std::vector<Record>& buffer,
                          std::uint32_t& count) {
  // The buffer size is passed as the capacity, so the library is bounded by what was allocated.
  const auto capacity = static_cast<std::uint32_t>(buffer.size());
  if constexpr (std::is_same_v<Record, PQ640_IORecord>) {
    return PQ640_SessionGetIORecordBounded(session, &query, capacity, &count, buffer.data(), nullptr);
  } else {
    return PQ640_SessionGetAdminRecordBounded(session, &query, capacity, &count, buffer.data(), nullptr);
  }
}

template <typename Record>
std::vector<RawRecord> ReadResizing(PQ640_Session* session, const TerminalConfig& terminal, LogKind log,
                                    const PQ640_RecordQuery& query, std::uint32_t capacity, std::uint32_t ceiling) {
  const char* call = log == LogKind::kIo ? "PQ640_GetIORecordBounded" : "PQ640_GetAdminRecordBounded";
  // Each time the buffer is too small, the next read uses the announced count. Example: expected
  // 1000 gives capacity 1125, and if the terminal announces 1130, the next read allocates 1130.
  for (int attempt = 0;; ++attempt) {
    std::vector<Record> buffer(capacity);
    std::uint32_t count = 0;
    const PQ640_ResultCode code = ReadInto(session, query, buffer, count);
    if (code == PQ640_BUFFER_TOO_SMALL) {
      // Over the ceiling the read is refused rather than allocating whatever the terminal
      // announces.
      if (count > ceiling) {
        throw ReadRefused("terminal \"" + terminal.name + "\" announced " + std::to_string(count) +
                          " records in one read, above the ceiling of " + std::to_string(ceiling) +
                          " (collector.max_read_records raises it)");
      }
      // After kReadResizes resizes, kReadResizes + 1 reads in a row were all too small, and the
      // read gives up.
      if (attempt == kReadResizes) {
        throw ReadRefused("terminal \"" + terminal.name + "\" announced more records than the previous answer on " +
                          std::to_string(kReadResizes + 1) + " reads in a row (last " + std::to_string(count) + ")");
      }
      capacity = count;
      continue;
    }
    // For this code on the IO log, count carries the index of the record whose time was rejected.
    if (code == PQ640_INVALID_ARGUMENT && log == LogKind::kIo) {
      throw std::runtime_error(std::string(call) + ": the terminal sent an IO record with an impossible time (index " +
                               std::to_string(count) + ")");
    }
    Check(call, code);
    // Copying at most capacity records keeps the copy inside the buffer even if count is larger.
    std::vector<RawRecord> records(std::min<std::uint32_t>(count, capacity));
    if (!records.empty()) std::memcpy(records.data(), buffer.data(), records.size() * sizeof(RawRecord));
    return records;
  }
}

}  // namespace

LinkError::LinkError(const std::string& call, PQ640_ResultCode code)
    : std::runtime_error(call + ": " + std::to_string(code) + " (" + PQ640_ResultText(code) + ")"), code_(code) {}

// Example: expected 100 gives 100 + 64 = 164, and expected 8000 gives 8000 + 1000 = 9000. Both are
// capped at the ceiling.
std::uint32_t ReadCapacity(std::uint64_t expected, std::uint32_t ceiling) {
  // A busy terminal adds a few punches a second and the read follows the
  // count within a second or two: an eighth more, and at least 64, is plenty;
  // the announced count corrects a short guess at the cost of one more read.
  const std::uint64_t wanted = expected + std::max<std::uint64_t>(64, expected / 8);
  // The value is at most the 32-bit ceiling after min, so the narrowing cast cannot overflow.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, ceiling));
}

TerminalLink::TerminalLink(const TerminalConfig& terminal, std::uint32_t read_ceiling)
    : terminal_(terminal), read_ceiling_(read_ceiling), session_(std::make_unique<PQ640_Session>()) {
  PQ640_Session* session = session_.get();
  // The session struct's size is passed so the library can check it against its own layout.
  Check("PQ640_SessionInit", PQ640_SessionInit(session, sizeof(PQ640_Session)));
  // With a TCP address the port argument is 0. Otherwise the config's serial port is used.
  if (terminal.tcp_address) {
    Check("PQ640_SetTerminalIPAddr", PQ640_SessionSetTerminalIPAddr(session, terminal.tcp_address->c_str()));
    Check("PQ640_SetPortAndCommState",
          PQ640_SessionSetPortAndCommState(session, PQ640_LINK_TCP, 0, terminal.baud_code));
  } else {
    Check("PQ640_SetPortAndCommState",
          PQ640_SessionSetPortAndCommState(session, PQ640_LINK_SERIAL, *terminal.serial_port, terminal.baud_code));
  }
  Check("PQ640_SetTerminalID", PQ640_SessionSetTerminalID(session, terminal.terminal_id));
  Check("PQ640_OpenPort", PQ640_SessionOpenPort(session));
  // A serial link gets a wake-up after opening.
  if (terminal.serial_port) PQ640_SessionWakeUp(session);
}

// If the constructor threw, this destructor does not run; the unique_ptr still frees the session.
TerminalLink::~TerminalLink() { PQ640_SessionClosePort(session_.get()); }

PQ640_DateTime TerminalLink::ReadClock() {
  PQ640_DateTime time{};
  Check("PQ640_GetDateTime", PQ640_SessionGetDateTime(session_.get(), &time));
  return time;
}

void TerminalLink::SetClock(const PQ640_DateTime& time) {
  Check("PQ640_SetDateTime", PQ640_SessionSetDateTime(session_.get(), &time));
}

std::uint32_t TerminalLink::Count(LogKind log, const PQ640_RecordQuery& query) {
  std::uint32_t count = 0;
  if (log == LogKind::kIo) {
    Check("PQ640_GetIORecordNum", PQ640_SessionGetIORecordNum(session_.get(), &query, &count));
  } else {
    Check("PQ640_GetAdminRecordNum", PQ640_SessionGetAdminRecordNum(session_.get(), &query, &count));
  }
  return count;
}

std::vector<RawRecord> TerminalLink::Read(LogKind log, const PQ640_RecordQuery& query, std::uint64_t expected) {
  const std::uint32_t capacity = ReadCapacity(expected, read_ceiling_);
  if (log == LogKind::kIo) {
    return ReadResizing<PQ640_IORecord>(session_.get(), terminal_, log, query, capacity, read_ceiling_);
  }
  return ReadResizing<PQ640_AdminRecord>(session_.get(), terminal_, log, query, capacity, read_ceiling_);
}

// Removes the records the query matches in the given log. Callers decide which span is safe to
// delete.
void TerminalLink::Delete(LogKind log, const PQ640_RecordQuery& query) {
  if (log == LogKind::kIo) {
    Check("PQ640_DeleteIORecord", PQ640_SessionDeleteIORecord(session_.get(), &query));
  } else {
    Check("PQ640_DeleteAdminRecord", PQ640_SessionDeleteAdminRecord(session_.get(), &query));
  }
}

}  // namespace pq640collect
