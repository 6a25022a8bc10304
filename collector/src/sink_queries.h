// The SQL both ledgers run, written once with "?" placeholders, and the
// reading of a punch's columns from either database's rows.
#pragma once

#include <cstddef>
#include <string>

#include "record_layout.h"
#include "sink_ledger.h"

namespace pq640collect::sink_sql {

// PostgreSQL's $1, $2, ... for each "?".
std::string Numbered(const std::string& sql);
// "?, ?, ?": one placeholder per terminal.
std::string Placeholders(std::size_t count);

// The punch columns, in the order ReadPunch takes them; FROM io_records r
// joined to terminals t and employees e.
extern const char* const kPunchColumns;
extern const char* const kPunchJoins;

// Punches with seq > ? of the terminals (?, ...), LIMIT ?.
std::string PunchesAfterQuery(std::size_t terminals);
// A sink's parked punches in state 'retry': sink = ?, LIMIT ?.
std::string RetryQueueQuery();
// Parked punches (with sink, http_status, answer, parked_at after the punch
// columns), of one sink when `one_sink` (sink = ?).
std::string ParkedQuery(bool one_sink);
// Backlog count and oldest collected_at: seq > ? of the terminals (?, ...).
std::string BacklogQuery(std::size_t terminals);
// The punches a sink's receiver took, ever: those of its terminals (?, ...)
// up to the cursor of sink = ?, less the ones parked for sink = ? (parked,
// to retry or skipped; a retry that was taken leaves the table); 0 for a
// sink without a cursor yet. One statement, so the counts agree with each
// other. Parameters: the terminals, the terminals again, the sink, the sink.
std::string DeliveredQuery(std::size_t terminals);
extern const char* const kParkedUpsert;  // sink, seq, punch_id, http_status, answer, parked_at

// A row's cells: Text, OptionalText, Integer, Raw by column.
template <typename Cells>
Punch ReadPunch(const Cells& cells) {
  Punch punch;
  punch.terminal = cells.Text(0);
  punch.terminal_uid = cells.Text(1);
  punch.local_time = cells.Text(2);
  punch.utc_time = cells.OptionalText(3);
  punch.fields.user_id = static_cast<std::uint32_t>(cells.Integer(4));
  punch.fields.verification = static_cast<std::uint8_t>(cells.Integer(5));
  punch.fields.in_out = static_cast<std::uint8_t>(cells.Integer(6));
  punch.fields.work_code = static_cast<std::uint32_t>(cells.Integer(7));
  punch.raw = cells.Raw(8);
  punch.twin = static_cast<std::uint32_t>(cells.Integer(9));
  punch.seq = cells.Integer(10);
  punch.late = cells.Integer(11) != 0;
  punch.collected_at = cells.Integer(12);
  punch.employee = cells.OptionalText(13);
  return punch;
}
inline constexpr int kPunchColumnCount = 14;

// A row of ParkedQuery.
template <typename Cells>
ParkedPunch ReadParked(const Cells& cells) {
  ParkedPunch row;
  row.punch = ReadPunch(cells);
  row.sink = cells.Text(kPunchColumnCount);
  if (const auto status = cells.OptionalInteger(kPunchColumnCount + 1)) row.entry.http_status = static_cast<int>(*status);
  row.entry.answer = cells.Text(kPunchColumnCount + 2);
  row.parked_at = cells.Integer(kPunchColumnCount + 3);
  row.entry.punch_id = cells.Text(kPunchColumnCount + 4);
  row.entry.seq = row.punch.seq;
  return row;
}

}  // namespace pq640collect::sink_sql
