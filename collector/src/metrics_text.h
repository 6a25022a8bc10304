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
// pq640_cycle_duration_seconds histogram; per configured HR sink (label
// `sink`): pq640_sink_backlog_punches, pq640_sink_oldest_undelivered_age_seconds,
// pq640_sink_parked_punches and pq640_sink_delivered_total; with managed
// terminals, per managed terminal pq640_enrolment_last_success_timestamp_seconds,
// pq640_enrolment_consecutive_failures and pq640_enrolment_refused_changes,
// then pq640_enrolment_conflicts and pq640_people{kind, removed}.
std::string MetricsText(const FleetSnapshot& snapshot);

}  // namespace pq640collect
