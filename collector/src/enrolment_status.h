// The managed terminals' enrolment syncs in `status`: the table's part and
// the JSON's, read from the directory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "config_file.h"

namespace pq640collect {

// `status`'s part for the managed terminals: each one's last enrolment
// sync, failures with the count of refused changes, and open conflicts.
// True when something needs attention. Nothing without managed terminals.
bool PrintEnrolmentStatus(const CollectorConfig& config, std::ostream& out);

// `status --json` with an "enrolments" object on each managed terminal's
// entry: last_success, failures, refused, last_error, and conflicts (the
// IDs of its people in conflict, "user 7" / "admin 1").
std::string WithEnrolmentStatus(const std::string& status_json, const CollectorConfig& config);

// "2026-03-15 07:30:00" in UTC, for host instants.
std::string UtcText(std::int64_t at);

}  // namespace pq640collect
