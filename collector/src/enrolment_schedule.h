// When managed terminals have their enrolment syncs: each on
// collector.enrolment_every, and every other managed terminal at once when a
// sync or a command changed the directory. Each sync holds the terminal's
// claim (Store::TryClaim), the same one its log cycles take, so neither two
// collectors nor a cycle and a sync ever talk to one terminal at once.
#pragma once

#include <optional>
#include <ostream>

#include "config_file.h"
#include "directory.h"
#include "enrolment_sync.h"
#include "store.h"

namespace pq640collect {

bool AnyManaged(const CollectorConfig& config);

struct EnrolmentRunOptions {
  int threads = 1;  // terminals synced at once (run's --workers)
  std::optional<std::string> claim_log;  // as the log workers write it
};

// Nothing when another process holds the terminal.
std::optional<EnrolmentReport> SyncEnrolmentsIfClaimed(Store& store, Directory& directory, const CollectorConfig& config,
                                                       const TerminalConfig& terminal, std::ostream* dry_run = nullptr,
                                                       const std::optional<std::string>& claim_log = std::nullopt);

// `run --once`: every managed terminal once, then once more each one the
// directory changed for after its sync (so a person enrolled at the last
// terminal still reaches the first). 0, or 1 when a sync failed.
int RunEnrolmentsOnce(const CollectorConfig& config, const EnrolmentRunOptions& options);

// The scheduled run, beside the log workers, until a stop is requested;
// SIGHUP reads the configuration again (as the workers do).
void RunEnrolmentLoop(const CollectorConfig& initial, const EnrolmentRunOptions& options);

}  // namespace pq640collect
