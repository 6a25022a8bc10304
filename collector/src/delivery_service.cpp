/*
 * Starts delivery beside collection and runs it once in-process for `run --once`. PrepareDelivery
 * checks secrets and readies the database; Start then makes one non-blocking wake-up pipe per sink
 * and forks the supervising process. The supervisor takes the read ends and the collector keeps
 * the write ends in g_wake_writers, which NotifyDeliverers writes a byte to after new punches.
 * ForwardReloadToDelivery relays SIGHUP through the pid kept in g_supervisor_pid, and Stop ends
 * the supervisor and closes the write ends. DeliverOnce forks nothing and delivers each sink in
 * turn.
 */
#include "delivery_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <random>
#include <vector>

#include "delivery_supervisor.h"
#include "log_line.h"
#include "sink_delivery.h"
#include "sink_ledger.h"
#include "sink_process.h"
#include "store.h"

namespace pq640collect {
namespace {

// Write ends, one per sink; inherited by every process forked after Start.
std::vector<int> g_wake_writers;
// The supervisor, for the collector's SIGHUP handler to pass the reload on.
volatile std::sig_atomic_t g_supervisor_pid = 0;

}  // namespace

// With no sink configured it returns before any store is opened. Secrets are read before the store
// is touched, so a bad secret fails before any migration or registration.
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
    // O_NONBLOCK lets NotifyDeliverers write without ever blocking on a full pipe; O_CLOEXEC keeps
    // the ends out of any program exec'd later.
    if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) throw StoreError("cannot make a pipe for sink " + sink.name);
    readers.push_back(pipe_ends[0]);
    g_wake_writers.push_back(pipe_ends[1]);
  }
  // Flushed before fork so buffered output is not written a second time by the child.
  std::cout.flush();
  const pid_t collector = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent that dies after the call, so a parent already gone
    // shows as a different getppid.
    if (getppid() != collector) _exit(1);  // the collector died before the line above
    // The supervisor keeps only read ends, so the deliverers it forks inherit no write end.
    for (const int writer : g_wake_writers) close(writer);
    g_wake_writers.clear();
    // Supervise never returns, so the child never reaches the lines below.
    Supervise(config, readers);
  }
  // Runs in the parent only. The read ends now belong to the supervisor, or, after a failed fork,
  // to nobody.
  for (const int reader : readers) close(reader);
  if (pid < 0) {
    for (const int writer : g_wake_writers) close(writer);
    g_wake_writers.clear();
    throw StoreError("cannot start the delivery processes");
  }
  supervisor_ = pid;
  // Copied into a sig_atomic_t so the SIGHUP handler can read it without touching the object.
  g_supervisor_pid = pid;
}

void DeliveryService::Stop() {
  if (supervisor_ > 0) {
    std::vector<pid_t> supervisor{supervisor_};
    // It gives its own processes kStopGrace; it gets a little more.
    g_supervisor_pid = 0;
    // The supervisor gets kStopGrace plus 5 s, 20 s in all, so its own 15 s wait for its processes
    // can finish first.
    EndProcesses(supervisor, kStopGrace + std::chrono::seconds(5));
    supervisor_ = -1;
  }
  for (const int writer : g_wake_writers) close(writer);
  g_wake_writers.clear();
}
void ForwardReloadToDelivery() {
  const pid_t supervisor = g_supervisor_pid;
  if (supervisor > 0) kill(supervisor, SIGHUP);
}

void NotifyDeliverers() {
  for (const int writer : g_wake_writers) {
    const char byte = 1;
    // The pipe is non-blocking, so a full one makes write fail at once instead of waiting.
    [[maybe_unused]] const auto written = write(writer, &byte, 1);  // a full pipe is a wake-up already pending
  }
}

int DeliverOnce(const CollectorConfig& config) {
  int status = 0;
  // Seeded once per call and shared by every sink's pass.
  std::mt19937_64 random(std::random_device{}());
  for (const SinkConfig& sink : config.sinks) {
    try {
      // Everything that can fail for one sink sits inside the try, so a failing sink is logged,
      // sets status 1, and the loop still serves the next sink.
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
