/*
 * Builds the punch identifier and the SQL text both ledgers share. Statements are written with "?"
 * and Numbered rewrites them for PostgreSQL, while Placeholders sizes each IN list to the sink's
 * terminal count. kPunchColumns fixes the column order that ReadPunch reads by index, so the two
 * must change together.
 */
#include "sink_queries.h"

namespace pq640collect {

// For example uid "a1" and twin 0 give "a1-<hex of raw>-0". Nothing taken from the terminal's name
// goes in, so a rename leaves the id as it was.
std::string PunchId(const Punch& punch) {
  return punch.terminal_uid + "-" + HexDigits(punch.raw) + "-" + std::to_string(punch.twin);
}

namespace sink_sql {

// Every "?" is counted, even one inside a string literal. For example "a = ? AND b = ?" becomes "a
// = $1 AND b = $2".
std::string Numbered(const std::string& sql) {
  std::string out;
  int index = 0;
  for (char c : sql) {
    if (c == '?') {
      out += "$" + std::to_string(++index);
    } else {
      out += c;
    }
  }
  return out;
}

// For example a count of 3 gives "?, ?, ?".
std::string Placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

const char* const kPunchColumns =
    "r.terminal, t.uid, r.local_time, r.utc_time, r.user_id, r.verification, r.in_out, r.work_code, r.raw, r.twin, "
    "r.seq, r.late, r.collected_at, e.employee";
// The inner JOIN drops punches whose terminal has no row in terminals. The LEFT JOIN keeps punches
// without an employee, with e.employee NULL.
const char* const kPunchJoins =
    " JOIN terminals t ON t.name = r.terminal LEFT JOIN employees e ON e.user_id = r.user_id";

// Parameters in order: the cursor, each terminal, then the limit.
std::string PunchesAfterQuery(std::size_t terminals) {
  return std::string("SELECT ") + kPunchColumns + " FROM io_records r" + kPunchJoins +
         " WHERE r.seq > ? AND r.terminal IN (" + Placeholders(terminals) + ") ORDER BY r.seq LIMIT ?";
}

// Rows come in seq order, so retries go out in the order the punches were stored.
std::string RetryQueueQuery() {
  return std::string("SELECT ") + kPunchColumns + " FROM parked_punches p JOIN io_records r ON r.seq = p.seq" +
         kPunchJoins + " WHERE p.sink = ? AND p.state = 'retry' ORDER BY p.seq LIMIT ?";
}

std::string ParkedQuery(bool one_sink) {
  return std::string("SELECT ") + kPunchColumns +
         ", p.sink, p.http_status, p.answer, p.parked_at, p.punch_id FROM parked_punches p "
         "JOIN io_records r ON r.seq = p.seq" +
         kPunchJoins + " WHERE p.state = 'parked'" + (one_sink ? " AND p.sink = ?" : "") + " ORDER BY p.sink, p.seq";
}

std::string BacklogQuery(std::size_t terminals) {
  return "SELECT COUNT(*), MIN(collected_at) FROM io_records WHERE seq > ? AND terminal IN (" +
         Placeholders(terminals) + ")";
}

std::string DeliveredQuery(std::size_t terminals) {
  // All of the terminals' punches less those past the cursor: the first
  // count reads the terminals' index, the second only the short stretch of
  // seq past the cursor, where reading "seq <= cursor" would read the table.
  return "SELECT (SELECT COUNT(*) FROM io_records WHERE terminal IN (" + Placeholders(terminals) +
         ")) - (SELECT COUNT(*) FROM io_records WHERE terminal IN (" + Placeholders(terminals) +
         ") AND seq > COALESCE((SELECT last_seq FROM sink_state WHERE sink = ?), 0)) - "
         "(SELECT COUNT(*) FROM parked_punches WHERE sink = ?)";
}

// A punch parked again goes back to 'parked' with its new status, answer and time. This covers a
// retried punch that is refused once more; its punch_id keeps its first value.
const char* const kParkedUpsert =
    "INSERT INTO parked_punches (sink, seq, punch_id, http_status, answer, parked_at, state) "
    "VALUES (?, ?, ?, ?, ?, ?, 'parked') ON CONFLICT (sink, seq) DO UPDATE SET state = 'parked', "
    "http_status = excluded.http_status, answer = excluded.answer, parked_at = excluded.parked_at";

}  // namespace sink_sql
}  // namespace pq640collect
