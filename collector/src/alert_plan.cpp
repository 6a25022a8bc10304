/*
 * Turns the status rows of terminals and sinks into Observed conditions, then plans alert steps by
 * comparing them with the rows stored from earlier looks. Rows are keyed by subject and condition.
 * PlanAlerts pairs each observation with its stored row and announces it once it is due. Every
 * stored row left unmatched is treated as a condition that has ended. Each step carries an
 * optional event to deliver and the row to write or remove afterwards, so the caller decides what
 * is kept.
 */
#include "alert_plan.h"

#include <map>

#include "delivery_commands.h"
#include "status_report.h"

namespace pq640collect {
namespace {

// "terminal:north" becomes "terminal north".
std::string Subject(const std::string& subject) {
  const auto [kind, name] = SplitSubject(subject);
  return kind + " " + name;
}

std::string Message(const std::string& kind, const AlertRow& row, std::int64_t now) {
  const std::string who = Subject(row.subject);
  if (kind == "failing") {
    // The elapsed time is now - since. For example, since 1000 and now 1300 give "has failed for
    // 300 s".
    return who + " has failed for " + std::to_string(now - row.since) + " s: " + row.detail;
  }
  if (kind == "recovered") return who + " is collected again";
  if (kind == "drift") return who + ": " + row.detail;
  if (kind == "clock") return who + ": " + row.detail;
  if (kind == "backlog") return who + ": " + row.detail;
  // Any other kind, which in practice is backlog_recovered, gets the delivered-again text.
  return who + ": the backlog is delivered again";
}

// The event that announces a condition beginning, and the one its end gives (if any).
std::string Begins(const std::string& condition) { return condition; }
// drift and clock have no ending event, so their rows are removed without any announcement once
// they stop being observed.
std::optional<std::string> Ends(const std::string& condition) {
  if (condition == "failing") return "recovered";
  if (condition == "backlog") return "backlog_recovered";
  return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> SplitSubject(const std::string& subject) {
  const auto colon = subject.find(':');
  // Only the first colon splits the subject: "sink:a:b" gives ("sink", "a:b"). A subject with no
  // colon is taken as a terminal's bare name.
  if (colon == std::string::npos) return {"terminal", subject};
  return {subject.substr(0, colon), subject.substr(colon + 1)};
}

std::vector<Observed> ObserveTerminals(const std::vector<TerminalStatus>& rows, std::int64_t now) {
  std::vector<Observed> observed;
  for (const TerminalStatus& row : rows) {
    const std::string subject = "terminal:" + row.name;
    // Only the flags failing, drift and clock produce conditions; any other flag that Attention
    // returns is ignored.
    for (const std::string& flag : Attention(row, now)) {
      if (flag == "failing") {
        observed.push_back({subject, "failing", row.last_error.value_or("no error recorded")});
      } else if (flag == "drift") {
        observed.push_back({subject, "drift",
                            "the clock is " + std::to_string(row.clock_drift.value_or(0)) +
                                " s off the host's, beyond max_drift (" +
                                std::to_string(row.max_drift_seconds.value_or(0)) + " s)"});
      } else if (flag == "clock") {
        observed.push_back({subject, "clock", row.clock_event.value_or("the clock jumped")});
      }
    }
  }
  return observed;
}

std::vector<Observed> ObserveSinks(const std::vector<SinkStatus>& rows, const CollectorConfig& config,
                                   std::int64_t now) {
  std::vector<Observed> observed;
  // Status rows are paired with config.sinks by position. Entries beyond the shorter of the two
  // lists are skipped.
  for (std::size_t i = 0; i < rows.size() && i < config.sinks.size(); ++i) {
    const SinkStatus& row = rows[i];
    const SinkConfig& sink = config.sinks[i];
    for (const std::string& flag : SinkAttention(row, sink, now)) {
      if (flag != "lagging") continue;
      observed.push_back({"sink:" + row.sink, "backlog",
                          std::to_string(row.backlog) + " punches wait, the oldest for " +
                              std::to_string(now - row.oldest_collected.value_or(now)) +
                              " s, beyond max_delivery_lag (" + std::to_string(sink.max_delivery_lag.count()) +
                              " s)"});
    }
  }
  return observed;
}

std::vector<AlertStep> PlanAlerts(const std::vector<Observed>& observed, const std::vector<AlertRow>& stored,
                                  std::int64_t now, std::chrono::seconds after) {
  // The map holds pointers into `stored`, which must outlive it. If two stored rows share a
  // subject and condition, the later one wins.
  std::map<std::pair<std::string, std::string>, const AlertRow*> known;
  for (const AlertRow& row : stored) known[{row.subject, row.condition}] = &row;
  std::vector<AlertStep> steps;
  for (const Observed& condition : observed) {
    const auto found = known.find({condition.subject, condition.condition});
    const AlertRow* before = found != known.end() ? found->second : nullptr;
    // A matched row is erased, so the rows still in `known` after this loop are exactly the
    // conditions no longer observed.
    if (before != nullptr) known.erase(found);
    // A condition seen for the first time starts its row at since = now, not yet announced.
    AlertRow row = before != nullptr ? *before : AlertRow{condition.subject, condition.condition, "", now, false};
    // A clock that jumps again (other words) is a change of its own.
    const bool again = before != nullptr && before->announced && condition.condition == "clock" &&
                       before->detail != condition.detail;
    row.detail = condition.detail;
    // Only failing waits for `after`. For example, with after = 60 and since = 1000, the condition
    // is not due at now = 1059 and becomes due at 1060.
    const bool due = condition.condition != "failing" || now - row.since >= after.count();
    // `again` re-announces a clock condition that was already announced when its text changes,
    // even though the row stays announced.
    if ((!row.announced && due) || again) {
      row.announced = true;
      const std::string kind = Begins(condition.condition);
      steps.push_back({AlertEvent{kind, condition.subject, Message(kind, row, now)}, row, false});
    } else if (before == nullptr) {
      steps.push_back({std::nullopt, row, false});  // starts the time `after` counts from
    }
  }
  // The leftover rows come out in map order, sorted by subject and then by condition. Each one
  // gets a removal step.
  for (const auto& [key, row] : known) {
    const auto end = Ends(row->condition);
    // An ended row produces an event only if it was announced and its condition has an ending
    // kind. For example, a failing condition that never became due is removed without telling
    // anyone.
    if (row->announced && end) {
      steps.push_back({AlertEvent{*end, row->subject, Message(*end, *row, now)}, *row, true});
    } else {
      steps.push_back({std::nullopt, *row, true});
    }
  }
  return steps;
}

}  // namespace pq640collect
