/*
 * Runs the collector or admin tool as a forked child whose stdout and stderr are appended to a log
 * file, then polls for its end within a time limit. CollectorProcess keeps the child's pid and
 * caches its status once reaped. Wait fills that cache, and Signal and the destructor check it, so
 * a reaped child is never signalled or waited for again. RunProgram ties these steps together:
 * start the child, wait a bounded time, read the log. The remaining helpers find a process's named
 * descendants through /proc and check a claim log for overlapping spans.
 */
#include "collector_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pq640collect::testing {

CollectorProcess::CollectorProcess(const std::vector<std::string>& arguments, const std::string& log,
                                   const std::string& program) {
  // argv_storage must outlive argv, because argv holds pointers into its strings. Both are built
  // before fork, so the child only calls open, dup2 and execv. The program is argv[0] and also the
  // path execv runs.
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The log is opened for appending, so several runs can share one file. If open fails, the
    // child keeps the stdout and stderr it inherited.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    // execv returns only on failure. _exit ends the child without running exit handlers or
    // flushing stdio buffers copied from the parent, and Wait then reports 127.
    _exit(127);
  }
}

CollectorProcess::~CollectorProcess() {
  // Only a child not yet reaped is killed and reaped here. After Wait has recorded a status, the
  // pid may already name another process.
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void CollectorProcess::Signal(int signal) {
  if (!status_) kill(pid_, signal);
}

// Checks waitpid with WNOHANG, sleeping 20 ms between tries, until the child ends or the timeout
// passes. For example, exit(3) gives 3 and SIGKILL gives -9. Because the status is stored, later
// calls return it at once.
std::optional<int> CollectorProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      break;
    }
    // The deadline is checked after waitpid, so a zero timeout still gets one look.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return done();
}

std::vector<pid_t> DescendantsNamed(pid_t ancestor, const std::string& name) {
  struct Process {
    pid_t parent;
    std::string name;
  };
  std::map<pid_t, Process> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes, and processes that vanish meanwhile, read as empty
    // text and are skipped by the check below.
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the closing parenthesis come the state and then the parent pid.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) continue;
    processes[std::stoi(stat.substr(0, open))] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, process] : processes) {
    if (process.name != name) continue;
    // Bounded: a chain of parents is never longer than the table.
    pid_t up = process.parent;
    for (std::size_t step = 0; step < processes.size() && up > 1 && up != ancestor; ++step) {
      const auto parent = processes.find(up);
      // A parent missing from the table sets up to 0. That ends the climb with no match.
      up = parent == processes.end() ? 0 : parent->second.parent;
    }
    // A direct child matches at once, because the climb starts at its parent.
    if (up == ancestor) found.push_back(pid);
  }
  return found;
}

namespace {

Finished RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& scratch,
                    std::chrono::seconds timeout) {
  // The counter rises across calls in this process, so each run writes its own log file.
  static int serial = 0;
  const std::string log = scratch + "/run-" + std::to_string(++serial) + ".log";
  CollectorProcess process(arguments, log, program);
  Finished finished;
  // -1000 means the child did not end in time. The CollectorProcess destructor kills it when this
  // function returns, after the log has been read.
  finished.status = process.Wait(timeout).value_or(-1000);
  finished.output = ReadFile(log);
  return finished;
}

}  // namespace

Finished RunCollector(const std::vector<std::string>& arguments, const std::string& scratch,
                      std::chrono::seconds timeout) {
  return RunProgram(PQ640_COLLECT_PATH, arguments, scratch, timeout);
}

Finished RunAdmin(const std::vector<std::string>& arguments, const std::string& scratch, std::chrono::seconds timeout) {
  return RunProgram(PQ640_ADMIN_PATH, arguments, scratch, timeout);
}

std::vector<ClaimSpan> ReadClaims(const std::string& path) {
  std::vector<ClaimSpan> spans;
  std::istringstream lines(ReadFile(path));
  ClaimSpan span;
  while (lines >> span.terminal >> span.start >> span.end >> span.worker) spans.push_back(span);
  return spans;
}

void ExpectNoOverlap(std::vector<ClaimSpan> spans) {
  // Sorting by terminal and then start puts each terminal's spans side by side, so only neighbours
  // are compared. The vector is taken by value, so the caller's order is left as it was.
  std::sort(spans.begin(), spans.end(),
            [](const ClaimSpan& a, const ClaimSpan& b) { return std::tie(a.terminal, a.start) < std::tie(b.terminal, b.start); });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].terminal != spans[i - 1].terminal) continue;
    // A span may start exactly where the previous one ended. For spans a 10–20 and a 15–30, the
    // check 15 ≥ 20 fails.
    EXPECT_GE(spans[i].start, spans[i - 1].end) << spans[i].terminal << " was held twice at once";
  }
}

}  // namespace pq640collect::testing
