#include "worker_pool.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "delivery_service.h"
#include "enrolment_schedule.h"
#include "log_line.h"
#include "schedule.h"
#include "store.h"

namespace pq640collect {
namespace {

extern "C" void RequestStop(int) { g_stop_requested = 1; }
extern "C" void RequestReload(int) {
  g_reload_requested.fetch_add(1);
  ForwardReloadToDelivery();
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // SIGHUP reads the configuration again instead of ending the collector.
  action.sa_handler = RequestReload;
  sigaction(SIGHUP, &action, nullptr);
}

namespace {

// One worker thread. Whatever escapes the worker loop (it handles terminal
// and database failures itself) ends only this loop: in a scheduled run it
// starts again after a pause, so one fault does not stop a part of the fleet.
int Work(const CollectorConfig& config, const WorkerOptions& options) {
  int status = 0;
  while (true) {
    try {
      return status | RunWorker(config, options);
    } catch (const std::exception& error) {
      LogLine(LogLevel::kError, "worker " + std::to_string(options.index) + " failed: " + error.what());
    }
    status = 1;
    if (options.once || g_stop_requested != 0) return status;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    LogLine(LogLevel::kError, "worker " + std::to_string(options.index) + " starts again");
  }
}

int RunWorkers(const CollectorConfig& config, const WorkerOptions& base, int count);

}  // namespace

int RunCollector(const CollectorConfig& config, const RunOptions& run) {
  WorkerOptions base;
  try {
    const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
    store->Migrate();
    for (const TerminalConfig& terminal : config.terminals) store->RegisterTerminal(terminal);
    // The most overdue first, so a restart never starves the last terminals.
    if (run.once) base.order = OverdueOrder(*store, config);
  } catch (const StoreError& error) {
    std::cerr << "pq640-collect: " << error.what() << std::endl;
    return 1;
  }
  base.once = run.once;
  base.claim_log = run.claim_log;
  // --once: the next position in the order, taken by whichever worker is free.
  std::atomic<std::uint32_t> once_queue{0};
  base.once_queue = &once_queue;
  // Enrolments: after the logs with --once; otherwise a thread of their own
  // beside the workers.
  const EnrolmentRunOptions enrolment_options{run.workers, run.claim_log};
  if (run.once) {
    const int status = RunWorkers(config, base, run.workers);
    return status | RunEnrolmentsOnce(config, enrolment_options);
  }
  std::thread enrolments;
  if (AnyManaged(config)) {
    try {
      enrolments = std::thread([&config, &enrolment_options] { RunEnrolmentLoop(config, enrolment_options); });
    } catch (const std::system_error& error) {
      LogLine(LogLevel::kError, std::string("cannot start the enrolment syncs: ") + error.what());
      return 1;
    }
  }
  const int status = RunWorkers(config, base, run.workers);
  if (enrolments.joinable()) enrolments.join();
  return status;
}

namespace {

int RunWorkers(const CollectorConfig& config, const WorkerOptions& base, int count) {
  if (count <= 1) return Work(config, base);
  std::vector<int> statuses(static_cast<std::size_t>(count), 0);
  std::vector<std::thread> workers;
  workers.reserve(statuses.size());
  for (int i = 0; i < count; ++i) {
    WorkerOptions options = base;
    options.index = i;
    try {
      workers.emplace_back(
          [&config, &statuses, i, options] { statuses[static_cast<std::size_t>(i)] = Work(config, options); });
    } catch (const std::system_error& error) {
      LogLine(LogLevel::kError, "cannot start worker " + std::to_string(i) + ": " + error.what());
      g_stop_requested = 1;
      statuses[static_cast<std::size_t>(i)] = 1;
      break;
    }
  }
  for (std::thread& worker : workers) worker.join();
  int status = 0;
  for (const int worker_status : statuses) status |= worker_status;
  return status;
}

}  // namespace

}  // namespace pq640collect
