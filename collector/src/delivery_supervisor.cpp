/*
 * Runs the supervising process. It forks one delivery process per sink, each keeping only its own
 * wake-up pipe, and polls waitpid to start again any that ends, after kRestartPause. On SIGHUP it
 * reads the configuration again, ends the processes of sinks that changed or vanished, and adopts
 * the new ones. The signal handlers only set flags, g_supervisor_reload and g_deliverer_stop,
 * which Run's loop checks about every 250 ms. EndProcesses is the shared shutdown: SIGTERM to all,
 * one bounded wait, then SIGKILL.
 */
#include "delivery_supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <thread>

#include "child_signals.h"
#include "log_line.h"
#include "sink_ledger.h"
#include "sink_process.h"
#include "store.h"

namespace pq640collect {
namespace {

volatile std::sig_atomic_t g_supervisor_reload = 0;

// Only sets a flag; the reload itself runs in Run's loop, outside the signal handler.
extern "C" void ReloadSinks(int) { g_supervisor_reload = 1; }

// `raw` is a waitpid status; a process ended by SIGKILL reads "killed by signal 9".
std::string EndText(int raw) {
  if (WIFSIGNALED(raw)) return "killed by signal " + std::to_string(WTERMSIG(raw));
  return "exit status " + std::to_string(WEXITSTATUS(raw));
}

pid_t ForkDeliverer(const CollectorConfig& config, const SinkConfig& sink, int reader, const std::vector<int>& readers) {
  const pid_t supervisor = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Same race guard as the supervisor's own fork: a supervisor that died before prctl leaves a
    // different getppid.
    if (getppid() != supervisor) _exit(1);
    // Reloads are the supervisor's job: it ends and restarts any sink whose configuration changed.
    signal(SIGHUP, SIG_IGN);
    // Each deliverer holds only its own wake-up pipe; a sink with reader -1 closes them all.
    for (const int other : readers) {
      if (other != reader) close(other);
    }
    NameProcess("pq640 sink " + sink.name);
    RunDeliverer(config, sink, reader);
  }
  return pid;
}

// `b` is taken by value so its line can be overwritten without touching the caller's config. Every
// field but the line is compared, so a sink that only moved in the file keeps its process.
bool SameSink(const SinkConfig& a, SinkConfig b) {
  b.line = a.line;  // moved in the file is not changed
  return a == b;
}

// The parent of the sinks' processes. It starts one per sink, and starts
// again any that ends while the collector runs, so a crash never ends a
// sink's delivery silently; the pause keeps one that dies at once from
// spinning. On a reload it ends the processes of sinks removed or changed
// (their terminals included) and starts the new ones.
class Supervisor {
 public:
  Supervisor(const CollectorConfig& config, const std::vector<int>& readers) : config_(config), readers_(readers) {
    // Assumes `readers` is in the config's sink order, with at least one entry per sink.
    for (std::size_t i = 0; i < config.sinks.size(); ++i) wake_[config.sinks[i].name] = readers[i];
    Adopt(config_.sinks);
  }

  [[noreturn]] void Run() {
    while (g_deliverer_stop == 0) {
      if (g_supervisor_reload != 0) Reload();
      StartDue();
      int raw = 0;
      // Reaps any ended child without blocking. After a reap the loop goes round at once to
      // collect others; only when none ended does it sleep.
      const pid_t ended = waitpid(-1, &raw, WNOHANG);
      if (ended > 0) {
        Ended(ended, raw);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
    std::vector<pid_t> pids;
    for (const Running& sink : sinks_) pids.push_back(sink.pid);
    // Sinks waiting out a pause carry pid -1, which EndProcesses skips.
    EndProcesses(pids, kStopGrace);
    _exit(0);
  }

 private:
  struct Running {
    SinkConfig sink;
    int reader = -1;  // none for a sink added by a reload: it looks every few seconds
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start_at;
  };

  void Adopt(const std::vector<SinkConfig>& sinks) {
    for (const SinkConfig& sink : sinks) {
      const auto wake = wake_.find(sink.name);
      // A name with no pipe gets -1. The zero start_at makes StartDue fork it on its next pass.
      sinks_.push_back({sink, wake == wake_.end() ? -1 : wake->second, -1, {}});
    }
  }

  void StartDue() {
    for (Running& sink : sinks_) {
      // Skips sinks already running and those still inside their restart pause.
      if (sink.pid > 0 || std::chrono::steady_clock::now() < sink.start_at) continue;
      sink.pid = ForkDeliverer(config_, sink.sink, sink.reader, readers_);
      if (sink.pid < 0) {
        LogLine(LogLevel::kError, "sink " + sink.sink.name + ": cannot start its delivery process; trying again in " +
                                      std::to_string(kRestartPause.count()) + " s");
        sink.start_at = std::chrono::steady_clock::now() + kRestartPause;
      }
    }
  }

  void Ended(pid_t pid, int raw) {
    for (Running& sink : sinks_) {
      if (sink.pid != pid) continue;
      sink.pid = -1;
      // The pause applies to every ended process, so one that dies at once is retried only every 5
      // s.
      sink.start_at = std::chrono::steady_clock::now() + kRestartPause;
      if (g_deliverer_stop == 0) {
        LogLine(LogLevel::kError, "sink " + sink.sink.name + ": its delivery process ended (" + EndText(raw) +
                                      "); starting it again in " + std::to_string(kRestartPause.count()) + " s");
      }
    }
  }

  void Reload() {
    // Cleared before the work, so a SIGHUP arriving during this reload causes another one.
    g_supervisor_reload = 0;
    CollectorConfig fresh;
    try {
      fresh = LoadConfig(config_.path);
      // A different store URL abandons the reload without a log line here; every process keeps the
      // old configuration.
      if (fresh.store_url != config_.store_url) return;  // the workers say so; they keep the old one too
      const auto ledger = OpenSinkLedger(fresh.store_url, false);
      // New sinks get their ledger cursor before any process runs, as PrepareDelivery does at
      // start. A failure here also abandons the whole reload.
      for (const SinkConfig& sink : fresh.sinks) ledger->RegisterSink(sink.name);
    } catch (const std::exception& error) {
      LogLine(LogLevel::kError, std::string("reload: the sinks keep their old configuration: ") + error.what());
      return;
    }
    std::vector<Running> kept;
    std::vector<pid_t> ending;
    for (Running& sink : sinks_) {
      const bool same = std::any_of(fresh.sinks.begin(), fresh.sinks.end(),
                                    [&](const SinkConfig& other) { return SameSink(sink.sink, other); });
      if (same) {
        kept.push_back(sink);
      } else {
        // A sink not running at that moment adds pid -1, which EndProcesses skips.
        ending.push_back(sink.pid);
      }
    }
    // Blocks for up to kStopGrace; meanwhile no ended process is restarted.
    EndProcesses(ending, kStopGrace);
    std::vector<SinkConfig> added;
    for (const SinkConfig& sink : fresh.sinks) {
      const bool running = std::any_of(kept.begin(), kept.end(),
                                       [&](const Running& old) { return SameSink(old.sink, sink); });
      // A changed sink lands here as well, so it ends above and starts again with its new
      // settings.
      if (!running) added.push_back(sink);
    }
    sinks_ = std::move(kept);
    config_ = std::move(fresh);
    // wake_ is looked up by name, so a changed sink present at start gets its original pipe back;
    // only truly new names get -1.
    Adopt(added);
    LogLine(LogLevel::kNotice, "reload: " + std::to_string(sinks_.size()) + " sinks, " +
                                   std::to_string(ending.size()) + " ended, " + std::to_string(added.size()) +
                                   " started");
  }

  CollectorConfig config_;
  std::vector<int> readers_;    // every wake-up pipe; a sink's process closes the others
  std::map<std::string, int> wake_;  // the pipes by the name of the sink they were made for
  std::vector<Running> sinks_;
};

}  // namespace

// PR_SET_NAME keeps 15 characters plus the terminator, so "pq640 sink " leaves just 4 characters
// of a sink's name.
void NameProcess(const std::string& name) { prctl(PR_SET_NAME, name.substr(0, 15).c_str()); }

// SIGTERM goes to all first so they stop in parallel, and the deadline is shared: `grace` bounds
// the whole call, not each process. A waitpid that returns the pid or an error ends the wait for
// that one, and each entry is set to -1 afterwards.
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

[[noreturn]] void Supervise(const CollectorConfig& config, const std::vector<int>& readers) {
  // Both handlers are installed before the Supervisor exists, so a signal during its first fork is
  // not lost.
  StopChildOnSignals(StopDeliverer);
  signal(SIGHUP, ReloadSinks);
  NameProcess("pq640 delivery");
  Supervisor(config, readers).Run();
}

}  // namespace pq640collect
