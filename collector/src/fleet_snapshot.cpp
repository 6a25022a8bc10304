/*
 * Assembles the fleet views from the store at one instant. TakeSnapshot fixes the chart window,
 * joins each terminal's status with its link from the terminals table and its attention words, and
 * reads the cycle histogram. When asked, ReadHours fills punches per hour. ReadSinkViews and
 * ReadDirectoryView are separate readers for the sink and directory parts. Hours are matched as
 * local-time text "YYYY-MM-DD hh" on both sides: the punches' own local_time and this host's
 * hours.
 */
#include "fleet_snapshot.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "delivery_commands.h"
#include "enrolment_record.h"
#include "sink_queries.h"
#include "status_report.h"

namespace pq640collect {
namespace {

// Start of the host-local hour holding `at`, found by subtracting the local minutes and seconds;
// e.g. 10:47:30 gives 10:00:00.
std::int64_t HourStart(std::int64_t at) {
  const std::time_t time = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&time, &tm);
  return at - tm.tm_min * 60 - tm.tm_sec;
}

void ReadHours(SqlSession& session, FleetSnapshot& snapshot) {
  std::map<std::string, std::size_t> slot;
  // Maps each hour's text to its chart slot: slot 0 is first_hour and slot kChartHours - 1 is the
  // current hour.
  for (std::size_t i = 0; i < kChartHours; ++i) {
    slot[LocalHourText(snapshot.first_hour + static_cast<std::int64_t>(i) * 3600)] = i;
  }
  std::map<std::string, TerminalView*> by_name;
  for (auto& view : snapshot.terminals) by_name[view.status.name] = &view;
  // Text bounds from the first hour's :00:00 to the last hour's :59:59, so BETWEEN on the text
  // covers the whole window.
  const std::string from = HostTimeText(snapshot.first_hour, "%Y-%m-%d %H:00:00");
  const std::string to = HostTimeText(snapshot.first_hour + kChartHours * 3600 - 1, "%Y-%m-%d %H:59:59");
  const auto rows = session.Rows(
      "SELECT terminal, substr(local_time, 1, 13), COUNT(*) FROM io_records "
      "WHERE local_time BETWEEN $1 AND $2 GROUP BY terminal, substr(local_time, 1, 13)",
      {from, to});
  for (const SqlRow& row : rows) {
    // The first 13 characters of local_time give the "YYYY-MM-DD hh" slot key. Rows with an hour
    // outside the window or an unknown terminal are skipped.
    const auto hour = slot.find(row.at(1).value_or(""));
    const auto view = by_name.find(row.at(0).value_or(""));
    if (hour == slot.end() || view == by_name.end()) continue;
    const std::int64_t count = IntegerCell(row.at(2));
    // Each count goes into both the terminal's chart and the fleet total.
    view->second->punches_per_hour[hour->second] += count;
    snapshot.fleet_per_hour[hour->second] += count;
  }
}

}  // namespace

std::string LocalHourText(std::int64_t at) { return HostTimeText(at, "%Y-%m-%d %H"); }

FleetSnapshot TakeSnapshot(Store& store, SqlSession& session, std::int64_t now, bool with_hours) {
  FleetSnapshot snapshot;
  snapshot.now = now;
  // With kChartHours = 168, the window starts 167 hours before the start of the current hour.
  snapshot.first_hour = HourStart(now) - static_cast<std::int64_t>(kChartHours - 1) * 3600;
  std::map<std::string, std::string> links;
  // A status with no terminals row gets an empty link, because operator[] inserts one.
  for (const SqlRow& row : session.Rows("SELECT name, link FROM terminals")) {
    links[row.at(0).value_or("")] = row.at(1).value_or("");
  }
  for (TerminalStatus& status : store.Status()) {
    TerminalView view;
    view.link = links[status.name];
    // Attention is computed before the status is moved out.
    view.attention = Attention(status, now);
    view.status = std::move(status);
    snapshot.terminals.push_back(std::move(view));
  }
  if (with_hours) ReadHours(session, snapshot);
  snapshot.cycles = ReadCycleHistogram(session);
  return snapshot;
}

std::vector<SinkView> ReadSinkViews(SinkLedger& ledger, SqlSession& session, const CollectorConfig& config,
                                    std::int64_t now) {
  std::vector<SinkView> views;
  for (const SinkConfig& sink : config.sinks) {
    SinkView view;
    view.status = ledger.Status(sink);
    view.attention = SinkAttention(view.status, sink, now);
    std::vector<SqlValue> params;
    // Binds the sink's terminals twice and then its name twice, in placeholder order; e.g. two
    // terminals give six parameters.
    for (int twice = 0; twice < 2; ++twice) params.insert(params.end(), sink.terminals.begin(), sink.terminals.end());
    params.insert(params.end(), {sink.name, sink.name});
    const auto rows = session.Rows(sink_sql::Numbered(sink_sql::DeliveredQuery(sink.terminals.size())), params);
    // No row, a NULL cell and a negative count all give 0.
    view.delivered = rows.empty() ? 0 : std::max<std::int64_t>(0, IntegerCell(rows.front().at(0)));
    views.push_back(std::move(view));
  }
  return views;
}

std::optional<DirectoryView> ReadDirectoryView(SqlSession& session, const CollectorConfig& config) {
  DirectoryView view;
  std::map<std::string, EnrolmentView> states;
  for (const SqlRow& row :
       session.Rows("SELECT terminal, last_success, failures, refused, last_error FROM enrolment_state")) {
    // A row's presence alone marks the terminal as synced.
    EnrolmentView& state = states[row.at(0).value_or("")];
    state.synced = true;
    if (row.at(1)) state.last_success = IntegerCell(row.at(1));
    state.failures = static_cast<int>(IntegerCell(row.at(2)));
    state.refused = IntegerCell(row.at(3));
    state.last_error = row.at(4);
  }
  for (const TerminalConfig& terminal : config.terminals) {
    if (!terminal.enrolments_managed) continue;
    // Copied by name. A managed terminal with no state row gets a default view with synced false,
    // because operator[] inserts one.
    EnrolmentView state = states[terminal.name];
    state.terminal = terminal.name;
    view.terminals.push_back(std::move(state));
  }
  if (view.terminals.empty()) return std::nullopt;
  // Counted in the database: the records (templates) need not travel for a scrape.
  for (const SqlRow& row : session.Rows("SELECT kind, removed, COUNT(*), "
                                        "SUM(CASE WHEN conflict_with IS NULL THEN 0 ELSE 1 END) "
                                        "FROM people GROUP BY kind, removed")) {
    // Any kind name that does not map to admin is counted as a user.
    const bool admin = KindFromName(row.at(0).value_or("")) == PersonKind::kAdmin;
    const bool removed = IntegerCell(row.at(1)) != 0;
    const std::int64_t count = IntegerCell(row.at(2));
    (admin ? (removed ? view.people.removed_admins : view.people.admins)
           : (removed ? view.people.removed_users : view.people.users)) += count;
    // The fourth column counts the rows of the group whose conflict_with is set.
    view.conflicts += IntegerCell(row.at(3));
  }
  return view;
}

// Down when the last cycle failed, when it has never succeeded, or when attention holds "overdue".
bool TerminalUp(const TerminalView& view) {
  if (view.status.failures > 0 || !view.status.last_success) return false;
  for (const auto& flag : view.attention) {
    if (flag == "overdue") return false;
  }
  return true;
}

}  // namespace pq640collect
