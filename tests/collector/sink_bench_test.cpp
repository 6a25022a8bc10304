// Figures for delivery, not pass/fail checks (disabled; run them with
// --gtest_also_run_disabled_tests --gtest_filter=SinkBench.*): punch-to-
// receiver latency at every = "5s", catch-up of a 100,000-punch backlog on
// loopback, and an idle `run --once` with and without a sink.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "collector_process.h"
#include "config_file.h"
#include "hr_receiver.h"
#include "sim_fleet.h"
#include "sink_delivery.h"
#include "sink_ledger.h"

namespace pq640collect {
namespace {

using namespace testing;

// Converts a steady_clock span to seconds as a double, for printing.
double Seconds(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::string SinkTable(const std::string& url) {
  // The secret file name is relative, so it is found in the scratch directory beside the config.
  return "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"" + url + "\"\nsecret_file = \"hr.secret\"\n";
}

TEST(SinkBench, DISABLED_LatencyAtEveryFiveSeconds) {
  SimFleet fleet(66, 1, {.users = 10, .io_records = 100});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver receiver(dir.path(), {});
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"5s\"") + SinkTable(receiver.Url()));
  CollectorProcess process({"run", "--config", config}, dir.path() + "/run.log");
  // Waits for the initial sync and its delivery. Only deliveries after this count, measured from
  // the receiver's line count at this point.
  std::this_thread::sleep_for(std::chrono::seconds(8));  // first sync and its delivery done
  const std::size_t before = receiver.Received().size();
  // 1,000 punches, 20 a second; each its own work code, remembered with the host time it was made.
  std::map<std::uint32_t, double> made;
  // Each punch takes the terminal's current clock. Its unique work code lets a received line be
  // matched to the host time it was made, and the 50 ms pause sets the pace.
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    const auto clock = fleet.Clock(0);
    fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(clock, 0), 5, 0, 100000 + i)});
    made[100000 + i] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<double> latency;
  // Polls for up to 200 rounds of 100 ms. Each round rebuilds the latencies from all lines
  // received since the baseline, so the loop ends as soon as all 1,000 punches are matched.
  for (int wait = 0; wait < 200 && latency.size() < 1000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    latency.clear();
    const auto lines = receiver.Received();
    for (std::size_t i = before; i < lines.size(); ++i) {
      const auto code = lines[i]["punch"]["work_code"].get<std::uint32_t>();
      // A received line's "at" value, minus the system_clock epoch seconds recorded when the punch
      // was made, gives the latency.
      if (made.contains(code)) latency.push_back(lines[i]["at"].get<double>() - made[code]);
    }
  }
  // Stops the collector before the check, so an incomplete run still shuts the process down.
  process.Signal(SIGTERM);
  process.Wait(std::chrono::seconds(30));
  ASSERT_EQ(latency.size(), 1000u);
  std::sort(latency.begin(), latency.end());
  std::printf("punch-to-receiver latency over %zu punches at every = 5s: p50 %.2f s, p99 %.2f s, max %.2f s\n",
              latency.size(), latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());
}

TEST(SinkBench, DISABLED_CatchUpOfAHundredThousandPunches) {
  SimFleet fleet(67, 1, {.users = 200, .io_records = 100000});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver receiver(dir.path(), {});
  const std::string plain = dir.Write("plain.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}));
  // A run without a sink first stores the whole backlog, so the timed part below measures only
  // delivery.
  ASSERT_EQ(RunCollector({"run", "--once", "--config", plain}, dir.path()).status, 0);
  const std::string path = dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}) + SinkTable(receiver.Url()));
  const CollectorConfig config = LoadConfig(path);
  // Opens the ledger on the same store and registers the sink, then drives one delivery pass
  // directly instead of through the collector process.
  const auto ledger = OpenSinkLedger(config.store_url, false);
  ledger->RegisterSink("hr");
  const auto sender = MakeSender(config.sinks[0], config, ReadSecret(config.sinks[0]));
  // The fixed seed makes any back-off jitter repeat from run to run.
  std::mt19937_64 random(1);
  const auto start = std::chrono::steady_clock::now();
  const PassReport report = DeliverPending(*ledger, config.sinks[0], *sender, random);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(report.delivered, 100000);
  std::printf("catch-up: 100000 punches in %.2f s, %.0f punches/s (batch 200, loopback, SQLite)\n", seconds,
              100000 / seconds);
}

TEST(SinkBench, DISABLED_IdleRunOnceWithAndWithoutASink) {
  SimFleet fleet(68, 1, {.users = 10, .io_records = 5000});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver receiver(dir.path(), {});
  const std::string plain = dir.Write("plain.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}));
  const std::string sink = dir.Write("sink.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}) + SinkTable(receiver.Url()));
  // One run with the sink syncs and delivers everything first, so the timed runs find nothing new.
  ASSERT_EQ(RunCollector({"run", "--once", "--config", sink}, dir.path()).status, 0);  // first sync and delivery
  for (const auto& [name, config] : {std::pair{"without a sink", plain}, std::pair{"with a sink", sink}}) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 0);
      times.push_back(Seconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // Seven sorted timings put the median at index 3.
    std::printf("idle run --once %s: median of 7 %.3f s (min %.3f, max %.3f)\n", name, times[3], times[0], times[6]);
  }
}

}  // namespace
}  // namespace pq640collect
