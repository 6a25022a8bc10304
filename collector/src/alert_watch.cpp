/*
 * Runs the alert checks. CheckAlerts gathers observations, plans them against the alert_state
 * table, and writes each step only after its event is delivered. With --once, AlertWatcher runs a
 * single check from its destructor. Otherwise its constructor forks a child that loops through
 * Watch until SIGTERM or SIGINT sets g_stop_requested, and the destructor sends SIGTERM and waits
 * for the child. Between looks the child keeps its connections in an AlertSources and opens them
 * again after any StoreError.
 */
#include "alert_watch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include "alert_delivery.h"
#include "child_signals.h"
#include "delivery_commands.h"
#include "log_line.h"
#include "schedule.h"

namespace pq640collect {
namespace {

// The connections one look needs; the sinks' ledger only when there are sinks.
struct AlertSources {
  // The ledger is opened only when sinks are configured; otherwise Check passes a null ledger and
  // sinks are not observed.
  explicit AlertSources(const CollectorConfig& config)
      : store(OpenStore(config.store_url, StoreAccess::kWrite)),
        session(OpenSqlSession(config.store_url, true)),
        ledger(config.sinks.empty() ? nullptr : OpenSinkLedger(config.store_url, true)) {}
  // The current time is taken as whole seconds since the epoch, in the same units that
  // AlertRow::since uses.
  void Check(const CollectorConfig& config) { CheckAlerts(config, *store, *session, ledger.get(), std::time(nullptr)); }
  std::unique_ptr<Store> store;
  std::unique_ptr<SqlSession> session;
  std::unique_ptr<SinkLedger> ledger;
};

void CheckOnce(const CollectorConfig& config) {
  try {
    // Opens fresh connections for a single look, and they close when the temporary is destroyed. A
    // StoreError is logged rather than thrown, so the destructor that calls this never throws it.
    AlertSources(config).Check(config);
  } catch (const StoreError& error) {
    LogLine(LogLevel::kError, std::string("alerts: ") + error.what());
  }
}

// The handler only sets the flag; Watch sees it between checks and between its 100 ms sleeps.
extern "C" void RequestWatchStop(int) { g_stop_requested = 1; }

[[noreturn]] void Watch(const CollectorConfig& config) {
  // config.alert is dereferenced without a check; Watch is only reached from the constructor after
  // it has seen config.alert set.
  const auto period = AlertCheckPeriod(config.alert->after);
  std::optional<AlertSources> sources;
  while (g_stop_requested == 0) {
    try {
      if (!sources) sources.emplace(config);
      sources->Check(config);
    } catch (const StoreError& error) {
      LogLine(LogLevel::kError, std::string("alerts: ") + error.what() + "; trying again");
      // Dropping the connections makes the next round reopen them.
      sources.reset();
    }
    // Sleeps for one period in 100 ms slices so a stop is noticed within about 0.1 s. A 10 s
    // period is 100 slices.
    for (int i = 0; i < period.count() * 10 && g_stop_requested == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::cout.flush();
  // _exit leaves without running exit handlers or static destructors copied from the parent, so
  // stdout is flushed by hand first.
  _exit(0);
}

}  // namespace

std::chrono::seconds AlertCheckPeriod(std::chrono::seconds after) {
  // Half of `after`, kept between 1 s and 10 s. For example, after = 6 s gives 3 s, after = 60 s
  // gives 10 s, and after = 1 s gives 1 s.
  return std::clamp(after / 2, std::chrono::seconds(1), std::chrono::seconds(10));
}

std::vector<AlertRow> ReadAlertRows(SqlSession& session) {
  std::vector<AlertRow> rows;
  // A null text cell becomes "", and announced is true for any nonzero value.
  for (const SqlRow& row : session.Rows("SELECT subject, condition, detail, since, announced FROM alert_state")) {
    rows.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or(""), IntegerCell(row.at(3)),
                    IntegerCell(row.at(4)) != 0});
  }
  return rows;
}

void WriteAlertRow(SqlSession& session, const AlertStep& step) {
  const AlertRow& row = step.row;
  if (step.remove) {
    session.Exec("DELETE FROM alert_state WHERE subject = $1 AND condition = $2", {row.subject, row.condition});
    return;
  }
  // An upsert on (subject, condition): a new row is inserted, and an existing one has its detail,
  // since and announced replaced.
  session.Exec(
      "INSERT INTO alert_state (subject, condition, detail, since, announced) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT (subject, condition) DO UPDATE SET detail = excluded.detail, since = excluded.since, "
      "announced = excluded.announced",
      {row.subject, row.condition, row.detail, std::to_string(row.since), row.announced ? "1" : "0"});
}

void CheckAlerts(const CollectorConfig& config, Store& store, SqlSession& session, SinkLedger* ledger,
                 std::int64_t now) {
  auto observed = ObserveTerminals(store.Status(), now);
  if (ledger != nullptr) {
    for (Observed& sink : ObserveSinks(SinkStatuses(*ledger, config), config, now)) observed.push_back(std::move(sink));
  }
  // The stored rows are read again on each look, so they include what earlier looks and earlier
  // runs wrote.
  for (const AlertStep& step : PlanAlerts(observed, ReadAlertRows(session), now, config.alert->after)) {
    if (step.event) {
      LogLine(LogLevel::kNotice, "alert " + step.event->kind + ": " + step.event->message);
      // An undelivered event skips its write. A new row stays unannounced and an ended row stays
      // stored, so the next look plans the same event again.
      if (!DeliverAlert(*config.alert, *step.event)) continue;
    }
    WriteAlertRow(session, step);
  }
}

AlertWatcher::AlertWatcher(const CollectorConfig& config, bool once) : config_(config), once_(once) {
  // Without [alert], nothing is set up. With --once, the single check happens later, in the
  // destructor.
  if (!config.alert || once) return;
  try {
    // The child opens the store without creating it: the tables come first.
    const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
    // Creates and migrates the tables before forking; if that fails, the error is only logged and
    // the child still starts.
    store->Migrate();
  } catch (const StoreError& error) {
    LogLine(LogLevel::kError, std::string("alerts: ") + error.what());
  }
  // Flushes before fork so buffered output is not written a second time by the child.
  std::cout.flush();
  pid_ = fork();
  if (pid_ == 0) {
    // Never outlives the collector.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent that dies after this call. A child whose parent is
    // already gone is adopted, which shows here as a parent pid of 1.
    if (getppid() == 1) _exit(1);
    StopChildOnSignals(RequestWatchStop);
    Watch(config);
  }
  // After a failed fork, pid_ stays negative and the destructor sends no signal.
  if (pid_ < 0) LogLine(LogLevel::kError, "alerts: cannot start the process that checks them; no alerts are sent");
}

AlertWatcher::~AlertWatcher() {
  if (!config_.alert) return;
  if (once_) {
    CheckOnce(config_);
    return;
  }
  if (pid_ > 0) {
    // SIGTERM sets the child's flag; waitpid then blocks until the child has finished any check in
    // progress and exited.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace pq640collect
