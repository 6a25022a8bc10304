// The collector's alerts: a process of their own beside the workers that
// looks at the store every few seconds and delivers what changed, so a
// command that hangs or fails never holds up collection.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "alert_plan.h"
#include "config_file.h"
#include "fleet_sql.h"
#include "sink_ledger.h"

namespace pq640collect {

// How often the store is looked at: often enough that `after` is kept to
// within a few seconds, at most every ten.
std::chrono::seconds AlertCheckPeriod(std::chrono::seconds after);

std::vector<AlertRow> ReadAlertRows(SqlSession& session);
void WriteAlertRow(SqlSession& session, const AlertStep& step);

// One look: plans from the store's status (and the sinks', through the
// ledger when there are sinks) and the alert state, delivers each event, and
// records each step only once its event is delivered (an event that was not
// is planned again next time). Throws StoreError.
void CheckAlerts(const CollectorConfig& config, Store& store, SqlSession& session, SinkLedger* ledger,
                 std::int64_t now);

// Started by `run` when the config has [alert]: with --once one check after
// the cycles, otherwise a checking process until the collector stops. Made
// before any worker thread starts (a fork copies only the calling thread).
class AlertWatcher {
 public:
  AlertWatcher(const CollectorConfig& config, bool once);
  ~AlertWatcher();
  AlertWatcher(const AlertWatcher&) = delete;
  AlertWatcher& operator=(const AlertWatcher&) = delete;

 private:
  const CollectorConfig& config_;
  bool once_;
  pid_t pid_ = -1;
};

}  // namespace pq640collect
