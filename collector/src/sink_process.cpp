/*
 * Runs one sink's delivery loop in its own process. RunDeliverer creates the sender once, from the
 * secret file, and opens the ledger whenever it has none; it then waits out any back-off recorded
 * in sink_state, delivers through DeliverPending and logs the pass. Between passes it sleeps in
 * WaitForWork until a wake-up byte arrives, the interval ends or a stop is requested.
 * g_deliverer_stop, set by StopDeliverer, is the only state shared with the signal handler. Store
 * and secret errors back off here, apart from receiver failures, whose back-off the ledger
 * records.
 */
#include "sink_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "log_line.h"
#include "sink_ledger.h"
#include "store.h"

namespace pq640collect {

// volatile sig_atomic_t lets the handler's write be seen by the loops that poll it.
volatile std::sig_atomic_t g_deliverer_stop = 0;

extern "C" void StopDeliverer(int) { g_deliverer_stop = 1; }

namespace {

// Another collector's commits wake no process here: look anyway this often.
constexpr int kLookAgainMilliseconds = 5000;

// Waits for a wake-up byte, a stop, or the time-out; drains the pipe.
void WaitForWork(int reader, int milliseconds) {
  // The deadline is on the steady clock, so changes to the wall clock neither stretch nor cut the
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (g_deliverer_stop == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // With reader -1, poll ignores the entry, so the wait simply runs to its deadline in 250 ms
    // steps.
    pollfd wake{reader, POLLIN, 0};
    // Short polls, so that a stop is seen soon.
    if (poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 250))) > 0) {
      char drain[64];
      // Reads until read returns 0 or -1, so the pipe must be non-blocking or this loop would hang
      // once the pipe is empty.
      while (read(reader, drain, sizeof drain) > 0) {
      }
      return;
    }
  }
}

}  // namespace

void LogPass(const SinkConfig& sink, const PassReport& report) {
  // A pass that settled nothing logs nothing.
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

[[noreturn]] void RunDeliverer(const CollectorConfig& config, const SinkConfig& sink, int reader) {
  std::mt19937_64 random(std::random_device{}());
  std::unique_ptr<SinkLedger> ledger;
  std::unique_ptr<PunchSender> sender;
  int store_failures = 0;
  while (g_deliverer_stop == 0) {
    int wait = kLookAgainMilliseconds;
    try {
      // The sender is kept across store errors. The ledger is reopened after each one, and each
      // reopen registers the sink again.
      if (!sender) sender = MakeSender(sink, config, ReadSecret(sink));
      if (!ledger) {
        ledger = OpenSinkLedger(config.store_url, false);
        ledger->RegisterSink(sink.name);  // a sink added by a reload has no cursor yet
      }
      const SinkState state = ledger->State(sink.name);
      const std::int64_t now = std::time(nullptr);
      if (state.failures > 0 && state.next_attempt && *state.next_attempt > now) {
        // The wait is capped at 600 s; for example a next_attempt 90 s away waits 90000 ms.
        // continue then reads the state again.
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
      // After a receiver failure this skips WaitForWork, so the next turn enters the back-off
      // branch.
      if (report.failed) continue;
    } catch (const std::exception& error) {
      // The database or the secret file failed, not the receiver.
      ++store_failures;
      // Waits 2, 4, 8, 16, 32 s, then 60 s from the sixth failure in a row on (min(60, 64)).
      wait = static_cast<int>(std::min(60, 1 << std::min(store_failures, 6)) * 1000);
      LogLine(LogLevel::kError, "sink " + sink.name + ": " + error.what() + "; trying again in " +
                                    std::to_string(wait / 1000) + " s");
      // Drops the connection, so the next turn opens a fresh one.
      ledger.reset();
    }
    WaitForWork(reader, wait);
  }
  // _exit ends the process without running atexit handlers or static destructors.
  _exit(0);
}

}  // namespace pq640collect
