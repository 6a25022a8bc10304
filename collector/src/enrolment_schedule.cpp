#include "enrolment_schedule.h"

#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "log_line.h"
#include "schedule.h"
#include "sync_cycle.h"

namespace pq640collect {
namespace {

void Report(const TerminalConfig& terminal, const EnrolmentReport& report) {
  if (report.ok) {
    LogLine(LogLevel::kInfo, terminal.name + ": enrolments synced: " + std::to_string(report.taken) +
                                 " taken into the directory, " + std::to_string(report.written) + " written, " +
                                 std::to_string(report.deleted) + " deleted" +
                                 (report.conflicts > 0 ? ", " + std::to_string(report.conflicts) + " conflicts" : ""));
  } else {
    LogLine(LogLevel::kError, terminal.name + " (" + TerminalLinkText(terminal) + "): enrolment sync failed: " + report.error);
  }
}

// The due managed terminals in config order, by the stored next_due (never synced: due).
std::vector<const TerminalConfig*> Due(Directory& directory, const CollectorConfig& config, std::int64_t now) {
  std::map<std::string, std::int64_t> due;
  for (const EnrolmentState& state : directory.States()) due[state.terminal] = state.next_due.value_or(0);
  std::vector<const TerminalConfig*> terminals;
  for (const TerminalConfig& terminal : config.terminals) {
    if (terminal.enrolments_managed && (!due.contains(terminal.name) || due[terminal.name] <= now)) {
      terminals.push_back(&terminal);
    }
  }
  return terminals;
}

// Short naps, so that a stop request is seen within a quarter second.
void Nap(std::chrono::seconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (g_stop_requested == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

bool AnyManaged(const CollectorConfig& config) {
  for (const TerminalConfig& terminal : config.terminals) {
    if (terminal.enrolments_managed) return true;
  }
  return false;
}

std::optional<EnrolmentReport> SyncEnrolmentsIfClaimed(Store& store, Directory& directory, const CollectorConfig& config,
                                                       const TerminalConfig& terminal, std::ostream* dry_run) {
  const auto claim = store.TryClaim(terminal.name);
  if (!claim) return std::nullopt;
  EnrolmentReport report = SyncEnrolments(directory, config, terminal, dry_run);
  if (dry_run == nullptr) Report(terminal, report);
  return report;
}

int RunEnrolmentsOnce(const CollectorConfig& config) {
  if (!AnyManaged(config)) return 0;
  int status = 0;
  try {
    const auto store = OpenStore(config.store_url, StoreAccess::kWrite);
    Directory directory(config.store_url, true);
    std::vector<const TerminalConfig*> round;
    for (const TerminalConfig& terminal : config.terminals) {
      if (terminal.enrolments_managed) round.push_back(&terminal);
    }
    // The second round takes only those the first made due again.
    for (int pass = 0; pass < 2 && !round.empty() && g_stop_requested == 0; ++pass) {
      for (const TerminalConfig* terminal : round) {
        if (g_stop_requested != 0) break;
        const auto report = SyncEnrolmentsIfClaimed(*store, directory, config, *terminal);
        if (!report) {
          LogLine(LogLevel::kInfo, terminal->name + ": enrolments skipped, another collector holds the terminal");
        } else if (!report->ok) {
          status = 1;
        }
      }
      std::vector<const TerminalConfig*> again;
      for (const TerminalConfig* terminal : Due(directory, config, std::time(nullptr))) {
        if (directory.State(terminal->name).failures == 0) again.push_back(terminal);
      }
      round = std::move(again);
    }
  } catch (const StoreError& error) {
    LogLine(LogLevel::kError, std::string("enrolments: ") + error.what());
    return 1;
  }
  return status;
}

void RunEnrolmentLoop(const CollectorConfig& initial) {
  CollectorConfig config = initial;
  unsigned reloads = g_reload_requested.load();
  std::unique_ptr<Store> store;
  std::unique_ptr<Directory> directory;
  int store_failures = 0;
  while (g_stop_requested == 0) {
    if (g_reload_requested.load() != reloads) {
      // SIGHUP: the workers say whether the new configuration was taken.
      reloads = g_reload_requested.load();
      try {
        CollectorConfig fresh = LoadConfig(config.path);
        if (fresh.store_url == config.store_url) config = std::move(fresh);
      } catch (const std::exception&) {
      }
    }
    try {
      if (!store) store = OpenStore(config.store_url, StoreAccess::kWrite);
      if (!directory) directory = std::make_unique<Directory>(config.store_url, true);
      for (const TerminalConfig* terminal : Due(*directory, config, std::time(nullptr))) {
        if (g_stop_requested != 0) break;
        SyncEnrolmentsIfClaimed(*store, *directory, config, *terminal);
      }
      store_failures = 0;
      Nap(std::chrono::seconds(1));
    } catch (const StoreError& error) {
      ++store_failures;
      const std::int64_t wait = BackoffSeconds(config, store_failures);
      LogLine(LogLevel::kError, std::string("enrolments: ") + error.what() + "; trying the database again in " +
                                    std::to_string(wait) + " s");
      store.reset();
      directory.reset();
      Nap(std::chrono::seconds(wait));
    } catch (const std::exception& error) {
      // Whatever else escapes a sync ends only this pass.
      LogLine(LogLevel::kError, std::string("enrolments: ") + error.what());
      Nap(std::chrono::seconds(1));
    }
  }
}

}  // namespace pq640collect
