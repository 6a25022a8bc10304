// The fleet as the store holds it at one moment, for the page and /metrics:
// each terminal's status and address, what needs attention, punches per hour
// over the last week, the cycle duration histogram, and each HR sink's
// backlog and deliveries, and the enrolment directory when terminals are
// managed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_file.h"
#include "cycle_histogram.h"
#include "fleet_sql.h"
#include "sink_ledger.h"
#include "store.h"

namespace pq640collect {

// Seven days of hours, the last one being the hour now running.
inline constexpr std::size_t kChartHours = 7 * 24;
using HourCounts = std::array<std::int64_t, kChartHours>;

struct TerminalView {
  TerminalStatus status;
  std::string link;                    // "tcp:ADDRESS" or "serial:N"
  std::vector<std::string> attention;  // as `status` words it; empty when all is well
  HourCounts punches_per_hour{};
};

struct SinkView {
  SinkStatus status;
  std::vector<std::string> attention;  // as `status` words it: failing, lagging
  std::int64_t delivered = 0;          // punches its receiver took, ever
};

// A managed terminal's enrolment syncs, as `status` shows them.
struct EnrolmentView {
  std::string terminal;
  bool synced = false;  // an enrolment sync has been tried
  std::optional<std::int64_t> last_success;
  int failures = 0;          // in a row
  std::int64_t refused = 0;  // changes the terminal refused in the last failed sync
  std::optional<std::string> last_error;
};

// People in the directory, by kind and whether they left.
struct PeopleCounts {
  std::int64_t users = 0, admins = 0, removed_users = 0, removed_admins = 0;
};

struct DirectoryView {
  std::vector<EnrolmentView> terminals;  // the config's managed terminals, in its order
  PeopleCounts people;
  std::int64_t conflicts = 0;  // people whose versions differ, waiting for `people resolve`
};

struct FleetSnapshot {
  std::int64_t now = 0;
  std::vector<TerminalView> terminals;  // in name order
  HourCounts fleet_per_hour{};
  std::int64_t first_hour = 0;          // Unix time the first hour of the charts starts
  CycleHistogram cycles;
  std::vector<SinkView> sinks;          // the config's, in its order
  std::optional<DirectoryView> directory;  // only with managed terminals
};

// The hour (host local time) "YYYY-MM-DD hh" that the Unix time falls in.
std::string LocalHourText(std::int64_t at);

// Reads everything from the store. Punch hours are the terminals' own stamps
// (their local time), read against this host's local hours; without
// `with_hours` they are left at zero (the metrics do not need them).
FleetSnapshot TakeSnapshot(Store& store, SqlSession& session, std::int64_t now, bool with_hours);

// Each configured sink: its ledger's status and what it delivered. Throws StoreError.
std::vector<SinkView> ReadSinkViews(SinkLedger& ledger, SqlSession& session, const CollectorConfig& config,
                                    std::int64_t now);

// The managed terminals' enrolment syncs and the directory's counts;
// nothing when the config manages no terminal. Throws StoreError.
std::optional<DirectoryView> ReadDirectoryView(SqlSession& session, const CollectorConfig& config);

// A terminal is up while its last cycle succeeded and it is not overdue.
bool TerminalUp(const TerminalView& view);

}  // namespace pq640collect
