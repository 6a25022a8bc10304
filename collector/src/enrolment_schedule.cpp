/*
 * Runs the enrolment syncs of managed terminals, either as two rounds for a single run or as a
 * loop that picks terminals by their stored next_due. SyncRound shares a list of terminals among
 * threads through an atomic index. Each thread opens its own store and directory, and syncs a
 * terminal only after SyncEnrolmentsIfClaimed claims it. Store errors are kept and rethrown once
 * every thread has joined, while other exceptions end only one thread's share. Both modes stop
 * early once g_stop_requested is set.
 */
#include "enrolment_schedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "log_line.h"
#include "schedule.h"
#include "sync_cycle.h"

namespace pq640collect {
namespace {

void Report(const TerminalConfig& terminal, const EnrolmentReport& report) {
  // The count of conflicts is appended only when it is above zero.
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
  // A stored state without next_due becomes 0, which is always at or before now, so that terminal
  // is due.
  for (const EnrolmentState& state : directory.States()) due[state.terminal] = state.next_due.value_or(0);
  std::vector<const TerminalConfig*> terminals;
  for (const TerminalConfig& terminal : config.terminals) {
    // contains is checked first, so due[...] never inserts an entry for an unknown terminal.
    if (terminal.enrolments_managed && (!due.contains(terminal.name) || due[terminal.name] <= now)) {
      terminals.push_back(&terminal);
    }
  }
  return terminals;
}

// Short naps, so that a stop request is seen within a quarter second.
void Nap(std::chrono::seconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  // A one-second nap is at most four sleeps of 250 ms, with the stop flag checked before each one.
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
                                                       const TerminalConfig& terminal, std::ostream* dry_run,
                                                       const std::optional<std::string>& claim_log) {
  // The claim is held in scope until the sync and its logging have finished.
  const auto claim = store.TryClaim(terminal.name);
  if (!claim) return std::nullopt;
  const std::int64_t start = NowNanoseconds();
  EnrolmentReport report = SyncEnrolments(directory, config, terminal, dry_run);
  // The claim's timing is logged for dry runs as well; only the report line is skipped for them.
  LogClaim(claim_log, terminal.name, start, NowNanoseconds());
  if (dry_run == nullptr) Report(terminal, report);
  return report;
}

namespace {

// One round: the terminals shared out to up to options.threads threads, each with
// its own database connections and library session, so a slow or dead
// terminal holds up only its own thread. Whether every sync that ran went
// through; a database failure is passed on (the first one).
bool SyncRound(const CollectorConfig& config, const std::vector<const TerminalConfig*>& terminals,
               const EnrolmentRunOptions& options, bool log_skips) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_ok{true};
  std::mutex failure_mutex;
  std::optional<StoreError> store_failure;
  const auto work = [&] {
    try {
      const auto store = OpenStore(config.store_url, StoreAccess::kWrite);
      Directory directory(config.store_url, true);
      // next++ is an atomic fetch, so each index goes to exactly one thread. A thread stops when
      // the indices run out or a stop is requested.
      for (std::size_t i = next++; i < terminals.size() && g_stop_requested == 0; i = next++) {
        const auto report =
            SyncEnrolmentsIfClaimed(*store, directory, config, *terminals[i], nullptr, options.claim_log);
        if (!report && log_skips) {
          LogLine(LogLevel::kInfo, terminals[i]->name + ": enrolments skipped, another collector holds the terminal");
        }
        // A skipped terminal, with no report, does not count as a failure.
        if (report && !report->ok) all_ok = false;
      }
    } catch (const StoreError& error) {
      all_ok = false;
      const std::lock_guard lock(failure_mutex);
      // Only the first store error is kept; later ones still clear all_ok.
      if (!store_failure) store_failure = error;
    } catch (const std::exception& error) {
      // Whatever else escapes a sync ends only this thread's share of the round.
      all_ok = false;
      LogLine(LogLevel::kError, std::string("enrolments: ") + error.what());
    }
  };
  // With 3 terminals and 8 threads this gives 3 workers: two helpers plus the calling thread. With
  // 0 or fewer threads it gives 1.
  const auto wanted = std::min<std::size_t>(terminals.size(), static_cast<std::size_t>(std::max(options.threads, 1)));
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // If a thread cannot be started, no more helpers are made, and the threads already running
      // share the remaining indices.
      break;  // fewer threads: the ones running take the rest
    }
  }
  // The calling thread works too, so at least one worker runs even when no helper starts.
  work();
  for (std::thread& helper : helpers) helper.join();
  // The error is rethrown only after every helper has joined, because the helpers use this
  // function's locals by reference.
  if (store_failure) throw *store_failure;
  return all_ok;
}

}  // namespace

int RunEnrolmentsOnce(const CollectorConfig& config, const EnrolmentRunOptions& options) {
  if (!AnyManaged(config)) return 0;
  int status = 0;
  try {
    Directory directory(config.store_url, true);
    std::vector<const TerminalConfig*> round;
    for (const TerminalConfig& terminal : config.terminals) {
      if (terminal.enrolments_managed) round.push_back(&terminal);
    }
    // The second round takes only those the first made due again.
    for (int pass = 0; pass < 2 && !round.empty() && g_stop_requested == 0; ++pass) {
      // A failed sync sets the exit status but does not stop the later pass.
      if (!SyncRound(config, round, options, true)) status = 1;
      std::vector<const TerminalConfig*> again;
      for (const TerminalConfig* terminal : Due(directory, config, std::time(nullptr))) {
        // Only terminals due again whose last sync had no failures get the second pass, so a
        // failing terminal is not retried at once.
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

void RunEnrolmentLoop(const CollectorConfig& initial, const EnrolmentRunOptions& options) {
  CollectorConfig config = initial;
  // Any change to the counter since the last check triggers a reload, however many signals
  // arrived.
  unsigned reloads = g_reload_requested.load();
  std::unique_ptr<Directory> directory;
  int store_failures = 0;
  while (g_stop_requested == 0) {
    if (g_reload_requested.load() != reloads) {
      // SIGHUP: the workers say whether the new configuration was taken.
      reloads = g_reload_requested.load();
      try {
        CollectorConfig fresh = LoadConfig(config.path);
        // A configuration naming another store is dropped because the open directory belongs to
        // the old one. A load error keeps the current configuration.
        if (fresh.store_url == config.store_url) config = std::move(fresh);
      } catch (const std::exception&) {
      }
    }
    try {
      if (!directory) directory = std::make_unique<Directory>(config.store_url, true);
      const auto due = Due(*directory, config, std::time(nullptr));
      // The round's result is ignored here: only store errors change the pace, through the backoff
      // below.
      if (!due.empty()) SyncRound(config, due, options, false);
      store_failures = 0;
      Nap(std::chrono::seconds(1));
    } catch (const StoreError& error) {
      ++store_failures;
      const std::int64_t wait = BackoffSeconds(config, store_failures);
      LogLine(LogLevel::kError, std::string("enrolments: ") + error.what() + "; trying the database again in " +
                                    std::to_string(wait) + " s");
      // The directory is dropped so that the next pass opens a fresh one.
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
