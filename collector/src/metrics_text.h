// /metrics: the fleet in the Prometheus text exposition format (version 0.0.4).
#pragma once

#include <string>

#include "fleet_snapshot.h"

namespace pq640collect {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

// Per terminal: pq640_terminal_up, pq640_terminal_last_success_timestamp_seconds,
// pq640_terminal_consecutive_failures, pq640_terminal_clock_drift_seconds and
// pq640_records_collected_total{log="io"|"admin"}; for the fleet the
// pq640_cycle_duration_seconds histogram. (The pq640_sink_* families join
// these when the HR sinks keep their state in the store.)
std::string MetricsText(const FleetSnapshot& snapshot);

}  // namespace pq640collect
