// Which alerts a change of state gives, computed from what is true now and
// what was already announced (kept in the store, so a restarted collector
// announces nothing twice). Pure: no clock, no store, no delivery.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_file.h"
#include "sink_ledger.h"
#include "store.h"

namespace pq640collect {

// A condition true now: subject "terminal:NAME" with condition "failing",
// "drift" or "clock", or "sink:NAME" with "backlog".
struct Observed {
  std::string subject;
  std::string condition;
  std::string detail;  // what an operator reads in the message
};

// A condition as the store keeps it.
struct AlertRow {
  std::string subject;
  std::string condition;
  std::string detail;
  std::int64_t since = 0;  // first seen true
  bool announced = false;
};

struct AlertEvent {
  std::string kind;  // failing, recovered, drift, clock, backlog, backlog_recovered
  std::string subject;
  std::string message;
};

// One step: an event to deliver first (when any), then the row to write
// (or delete) once it is delivered.
struct AlertStep {
  std::optional<AlertEvent> event;
  AlertRow row;
  bool remove = false;
};

// A terminal's conditions as `status` sees them.
std::vector<Observed> ObserveTerminals(const std::vector<TerminalStatus>& rows, std::int64_t now);
// A sink's backlog once its oldest waiting punch is older than the sink's
// max_delivery_lag (what `status` calls lagging); rows in config.sinks' order.
std::vector<Observed> ObserveSinks(const std::vector<SinkStatus>& rows, const CollectorConfig& config,
                                   std::int64_t now);

// failing: an event once it has held for `after`, "recovered" when it ends
// (silently when it ended before anyone was told). drift and clock: an event
// when they begin (clock again when the jump's text changes). backlog: an
// event when it begins, "backlog_recovered" when it ends.
std::vector<AlertStep> PlanAlerts(const std::vector<Observed>& observed, const std::vector<AlertRow>& stored,
                                  std::int64_t now, std::chrono::seconds after);

// "terminal" or "sink", and the name, from a subject.
std::pair<std::string, std::string> SplitSubject(const std::string& subject);

}  // namespace pq640collect
