// One enrolment sync of one managed terminal: read its users and
// administrators, plan against the directory (enrolment_plan.h), change the
// directory, then the terminal, and record every change as an audit row and
// a log line. The caller holds the terminal's claim.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "config_file.h"
#include "directory.h"

namespace pq640collect {

struct EnrolmentReport {
  bool ok = false;
  std::string error;           // in words, when not ok
  std::int64_t refused = 0;    // writes the terminal refused
  std::int64_t taken = 0;      // directory changes taken from the terminal
  std::int64_t conflicts = 0;  // newly found
  std::int64_t written = 0;    // adds and replacements on the terminal
  std::int64_t deleted = 0;
};

// Never throws for terminal or store trouble: the failure is recorded with
// its back-off. With `dry_run` (and a stream for it) only prints the plan.
EnrolmentReport SyncEnrolments(Directory& directory, const CollectorConfig& config, const TerminalConfig& terminal,
                               std::ostream* dry_run = nullptr);

// A managed terminal's person as the terminal holds it right now; nothing
// when it does not hold them. Throws on failure.
std::optional<Held> ReadFromTerminal(const CollectorConfig& config, const TerminalConfig& terminal,
                                     const PersonKey& key);

}  // namespace pq640collect
