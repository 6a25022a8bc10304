#include "delivery_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <ctime>
#include <string>
#include <vector>
#include <random>
#include <thread>

#include "child_signals.h"
#include "log_line.h"
#include "sink_delivery.h"
#include "sink_ledger.h"
#include "store.h"

namespace pq640collect {
namespace {

// Write ends, one per sink; inherited by every process forked after Start.
std::vector<int> g_wake_writers;
volatile std::sig_atomic_t g_deliverer_stop = 0;

extern "C" void StopDeliverer(int) { g_deliverer_stop = 1; }

// Another collector's commits wake no process here: look anyway this often.
constexpr int kLookAgainMilliseconds = 5000;
// A stopping collector waits this long for a request in flight.
constexpr auto kStopGrace = std::chrono::seconds(15);
// A sink's process that ended is started again after this pause.
constexpr auto kRestartPause = std::chrono::seconds(5);

void LogPass(const SinkConfig& sink, const PassReport& report) {
  if (report.delivered + report.parked > 0) {
    std::string line = "sink " + sink.name + ": " + std::to_string(report.delivered) + " punches delivered";
    if (report.parked > 0) line += ", " + std::to_string(report.parked) + " parked (pq640-collect deliveries)";
    LogLine(LogLevel::kInfo, line);
  }
  if (report.failed) {
    LogLine(LogLevel::kError, "sink " + sink.name + ": delivery failed: " + report.error + "; next attempt in " +
                                  std::to_string(*report.next_attempt - std::time(nullptr)) + " s");
  }
}

// Waits for a wake-up byte, a stop, or the time-out; drains the pipe.
void WaitForWork(int reader, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (g_deliverer_stop == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd wake{reader, POLLIN, 0};
    // Short polls, so that a stop is seen soon.
    if (poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 250))) > 0) {
      char drain[64];
      while (read(reader, drain, sizeof drain) > 0) {
      }
      return;
    }
  }
}

[[noreturn]] void RunDeliverer(const CollectorConfig& config, const SinkConfig& sink, int reader) {
  std::mt19937_64 random(std::random_device{}());
  std::unique_ptr<SinkLedger> ledger;
  std::unique_ptr<PunchSender> sender;
  int store_failures = 0;
  while (g_deliverer_stop == 0) {
    int wait = kLookAgainMilliseconds;
    try {
      if (!sender) sender = MakeSender(sink, config, ReadSecret(sink));
      if (!ledger) ledger = OpenSinkLedger(config.store_url, false);
      const SinkState state = ledger->State(sink.name);
      const std::int64_t now = std::time(nullptr);
      if (state.failures > 0 && state.next_attempt && *state.next_attempt > now) {
        wait = static_cast<int>(std::min<std::int64_t>(*state.next_attempt - now, 600) * 1000);
        // A back-off is waited out whatever arrives meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        while (g_deliverer_stop == 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        continue;
      }
      const PassReport report = DeliverPending(*ledger, sink, *sender, random);
      LogPass(sink, report);
      store_failures = 0;
      if (report.failed) continue;
    } catch (const std::exception& error) {
      // The database or the secret file failed, not the receiver.
      ++store_failures;
      wait = static_cast<int>(std::min(60, 1 << std::min(store_failures, 6)) * 1000);
      LogLine(LogLevel::kError, "sink " + sink.name + ": " + error.what() + "; trying again in " +
                                    std::to_string(wait / 1000) + " s");
      ledger.reset();
    }
    WaitForWork(reader, wait);
  }
  _exit(0);
}

// Names the process as ps and top show it (15 characters at most).
void NameProcess(const std::string& name) { prctl(PR_SET_NAME, name.substr(0, 15).c_str()); }

// SIGTERM to each, a bounded wait for the request in flight, then SIGKILL.
void EndProcesses(std::vector<pid_t>& pids, std::chrono::seconds grace) {
  for (const pid_t pid : pids) {
    if (pid > 0) kill(pid, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (pid_t& pid : pids) {
    while (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid = -1;
  }
}

std::string EndText(int raw) {
  if (WIFSIGNALED(raw)) return "killed by signal " + std::to_string(WTERMSIG(raw));
  return "exit status " + std::to_string(WEXITSTATUS(raw));
}

pid_t ForkDeliverer(const CollectorConfig& config, std::size_t index, const std::vector<int>& readers) {
  const pid_t supervisor = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(1);
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (i != index) close(readers[i]);
    }
    NameProcess("pq640 sink " + config.sinks[index].name);
    RunDeliverer(config, config.sinks[index], readers[index]);
  }
  return pid;
}

// The parent of the sinks' processes: starts one per sink, and starts again
// any that ends while the collector runs, so a crash never ends a sink's
// delivery silently. The pause keeps a process that dies at once from
// spinning.
[[noreturn]] void Supervise(const CollectorConfig& config, const std::vector<int>& readers) {
  const std::size_t count = config.sinks.size();
  std::vector<pid_t> pids(count, -1);
  std::vector<std::chrono::steady_clock::time_point> start_at(count);
  while (g_deliverer_stop == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      if (pids[i] > 0 || std::chrono::steady_clock::now() < start_at[i]) continue;
      pids[i] = ForkDeliverer(config, i, readers);
      if (pids[i] < 0) {
        LogLine(LogLevel::kError, "sink " + config.sinks[i].name + ": cannot start its delivery process; trying again in " +
                                      std::to_string(kRestartPause.count()) + " s");
        start_at[i] = std::chrono::steady_clock::now() + kRestartPause;
      }
    }
    int raw = 0;
    const pid_t ended = waitpid(-1, &raw, WNOHANG);
    for (std::size_t i = 0; ended > 0 && i < count; ++i) {
      if (pids[i] != ended) continue;
      pids[i] = -1;
      start_at[i] = std::chrono::steady_clock::now() + kRestartPause;
      if (g_deliverer_stop == 0) {
        LogLine(LogLevel::kError, "sink " + config.sinks[i].name + ": its delivery process ended (" + EndText(raw) +
                                      "); starting it again in " + std::to_string(kRestartPause.count()) + " s");
      }
    }
    if (ended <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EndProcesses(pids, kStopGrace);
  _exit(0);
}

}  // namespace

void PrepareDelivery(const CollectorConfig& config) {
  if (config.sinks.empty()) return;
  for (const SinkConfig& sink : config.sinks) ReadSecret(sink);
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  for (const TerminalConfig& terminal : config.terminals) store->RegisterTerminal(terminal);
  const auto ledger = OpenSinkLedger(config.store_url, false);
  for (const SinkConfig& sink : config.sinks) ledger->RegisterSink(sink.name);
}

void DeliveryService::Start(const CollectorConfig& config) {
  if (config.sinks.empty()) return;
  std::vector<int> readers;
  for (const SinkConfig& sink : config.sinks) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) throw StoreError("cannot make a pipe for sink " + sink.name);
    readers.push_back(pipe_ends[0]);
    g_wake_writers.push_back(pipe_ends[1]);
  }
  std::cout.flush();
  const pid_t collector = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != collector) _exit(1);  // the collector died before the line above
    for (const int writer : g_wake_writers) close(writer);
    g_wake_writers.clear();
    StopChildOnSignals(StopDeliverer);
    NameProcess("pq640 delivery");
    Supervise(config, readers);
  }
  for (const int reader : readers) close(reader);
  if (pid < 0) {
    for (const int writer : g_wake_writers) close(writer);
    g_wake_writers.clear();
    throw StoreError("cannot start the delivery processes");
  }
  supervisor_ = pid;
}

void DeliveryService::Stop() {
  if (supervisor_ > 0) {
    std::vector<pid_t> supervisor{supervisor_};
    // It gives its own processes kStopGrace; it gets a little more.
    EndProcesses(supervisor, kStopGrace + std::chrono::seconds(5));
    supervisor_ = -1;
  }
  for (const int writer : g_wake_writers) close(writer);
  g_wake_writers.clear();
}
void NotifyDeliverers() {
  for (const int writer : g_wake_writers) {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(writer, &byte, 1);  // a full pipe is a wake-up already pending
  }
}

int DeliverOnce(const CollectorConfig& config) {
  int status = 0;
  std::mt19937_64 random(std::random_device{}());
  for (const SinkConfig& sink : config.sinks) {
    try {
      const auto ledger = OpenSinkLedger(config.store_url, false);
      const auto sender = MakeSender(sink, config, ReadSecret(sink));
      const PassReport report = DeliverPending(*ledger, sink, *sender, random);
      LogPass(sink, report);
      if (report.busy) LogLine(LogLevel::kInfo, "sink " + sink.name + ": skipped, another collector delivers to it");
      if (report.failed) status = 1;
    } catch (const std::exception& error) {
      LogLine(LogLevel::kError, "sink " + sink.name + ": " + error.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace pq640collect
