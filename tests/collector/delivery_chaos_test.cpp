// Delivery through trouble: a receiver answering 500s, stalling past the
// time-out, resetting connections and asking to wait (429, Retry-After),
// refusing one employee, while the collector is SIGKILLed five times during
// delivery; and a receiver down for a while, caught up in seq order.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "collector_process.h"
#include "hr_receiver.h"
#include "sim_fleet.h"
#include "sink_ledger.h"

namespace pq640collect {
namespace {

using namespace testing;
using nlohmann::json;

// Before the collector has created the ledger, opening it throws. Returning a backlog of -1 then
// keeps polls for 0 or for a count waiting.
SinkStatus StatusOf(const std::string& url, const SinkConfig& sink) {
  try {
    return OpenSinkLedger(url, true)->Status(sink);
  } catch (const StoreError&) {
    SinkStatus none;  // not created yet
    none.backlog = -1;
    return none;
  }
}

TEST(DeliveryChaos, KilledFiveTimesEveryPunchArrivesWithOneBodyAndOnlyTheRefusedArePark) {
  // 5 terminals, 10,000 punches; user 99's ten punches are refused with 422.
  constexpr int kTerminals = 5;
  constexpr int kPerTerminal = 2000;
  // kPerTerminal - 2 generated records leave room for the two added below, so each terminal holds
  // exactly 2000 punches: 10,000 in all.
  SimFleet fleet(63, kTerminals, {.users = 40, .io_records = kPerTerminal - 2});
  for (int i = 0; i < kTerminals; ++i) {
    const auto clock = fleet.Clock(i);
    // User 99's two punches sit at offsets that depend on the terminal index, one with each of the
    // two IoRecord forms.
    fleet.Add(i, LogKind::kIo, {IoRecord(Shifted(clock, -100 - i), 99), IoRecord(Shifted(clock, -50 - i), 99, 1)});
  }
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "chaos-key");
  // The receiver fails 20% of requests, stalls 5% for 2 s (past the sink's 1 s timeout), resets
  // 3%, and answers 3% as busy with Retry-After 1. It refuses employee 99.
  HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/hr.secret", "--seed", "27", "--fail", "0.2",
                                   "--stall", "0.05", "--stall-seconds", "2", "--reset", "0.03", "--busy", "0.03",
                                   "--retry-after", "1", "--refuse-employee", "99"});
  std::vector<std::string> addresses, names;
  for (int i = 0; i < kTerminals; ++i) {
    addresses.push_back(fleet.Address(i));
    names.push_back("t" + std::to_string(i + 1));
  }
  const std::string url = "sqlite:" + dir.path() + "/att.db";
  // sqlite:att.db is resolved beside c.toml in the scratch directory, so it is the same database
  // as url.
  const std::string config = dir.Write(
      "c.toml", FleetConfig("sqlite:att.db", addresses, "every = \"2s\"") +
                    "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"" + receiver.Url() +
                    "\"\nsecret_file = \"hr.secret\"\nbatch = 200\nretry = \"0s\"\ntimeout = \"1s\"\n");
  SinkConfig sink;
  sink.name = "hr";
  sink.terminals = names;
  // Every 200 answer counts, including redeliveries after a kill, so the count can exceed the
  // number of distinct punches.
  const auto accepted_count = [&] {
    std::size_t count = 0;
    for (const json& line : receiver.Received()) count += line["answer"] == 200;
    return count;
  };
  // Killed while delivery is under way: after a share of the punches arrived.
  for (int kill = 1; kill <= 5; ++kill) {
    CollectorProcess process({"run", "--workers", "2", "--config", config}, dir.path() + "/run.log");
    // Kill k waits for k × 10,000 / 7 acceptances: 1428, 2857, 4285, 5714, 7142. Every kill
    // therefore lands before delivery could be complete.
    const std::size_t target = static_cast<std::size_t>(kill) * kTerminals * kPerTerminal / 7;
    EXPECT_TRUE(WaitFor([&] { return accepted_count() >= target; }, std::chrono::seconds(40)))
        << "kill " << kill << ": " << accepted_count() << " accepted\n" << ReadFile(dir.path() + "/run.log");
    process.Signal(SIGKILL);
    // Reaping the killed collector before the next loop means two runs never overlap.
    process.Wait(std::chrono::seconds(10));
  }
  {
    // The last run may find nothing left to deliver: it is stopped only
    // after a cycle of its own, so the stop tests a running collector.
    const std::string log = dir.path() + "/last-run.log";
    CollectorProcess process({"run", "--workers", "2", "--config", config}, log);
    EXPECT_TRUE(WaitFor([&] { return StatusOf(url, sink).backlog == 0 && ReadFile(log).find("clock drift") != std::string::npos; },
                        std::chrono::seconds(60)))
        << ReadFile(log);
    process.Signal(SIGTERM);
    // Wait returns an optional, so a collector that has not ended within 30 s also fails this
    // check.
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 0);
  }

  const auto ledger = OpenSinkLedger(url, true);
  const auto held = ledger->PunchesAfter(0, names, 1'000'000);
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kTerminals * kPerTerminal));
  std::set<std::string> refused, others;
  // Punches are split by user: user 99's punches go to refused, all others to others.
  for (const Punch& punch : held) (punch.fields.user_id == 99 ? refused : others).insert(PunchId(punch));
  ASSERT_EQ(refused.size(), 10u);
  std::map<std::string, json> bodies;
  std::set<std::string> accepted;
  for (const json& line : receiver.Received()) {
    const std::string id = line["punch"]["id"];
    // emplace keeps the first body seen for each id. Every later delivery of that id must match it
    // exactly.
    const auto [at, fresh] = bodies.emplace(id, line["punch"]);
    EXPECT_TRUE(fresh || at->second == line["punch"]) << id << " came with two bodies";
    if (line["answer"] == 200) accepted.insert(id);
  }
  // Equality means no punch is missing and none of user 99's punches was answered 200.
  EXPECT_EQ(accepted, others) << "every punch but the refused ones arrives";
  std::set<std::string> parked;
  for (const auto& row : ledger->Parked("hr")) parked.insert(row.entry.punch_id);
  // Only the refused punches end up parked for the hr sink.
  EXPECT_EQ(parked, refused);
}

// PQ640_OUTAGE_SECONDS sets how long the receiver stays down (8 s unless set;
// 600 for the ten-minute outage, run by hand).
int OutageSeconds() {
  const char* text = std::getenv("PQ640_OUTAGE_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  // A value that is unset, not a number (atoi gives 0) or below 2 gives 8. Larger values are
  // capped at 3600, so "600" stays 600.
  return seconds >= 2 ? std::min(seconds, 3600) : 8;
}

TEST(DeliveryChaos, AnOutageIsCaughtUpInSeqOrderAndShownInStatus) {
  const int outage = OutageSeconds();
  const int rounds = outage / 2;
  // Each round of 2 s adds two punches. The default 8 s gives 4 rounds, so 100 + 8 = 108 are
  // expected.
  const std::int64_t expected = 100 + 2 * rounds;
  SimFleet fleet(64, 1, {.users = 10, .io_records = 100});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  const std::string down = dir.path() + "/down";
  // While this file exists the receiver stays down. Removing it later brings the receiver back.
  std::ofstream(down) << "down";
  HrReceiver receiver(dir.path(), {"--down-file", down});
  const std::string url = "sqlite:" + dir.path() + "/att.db";
  const std::string config = dir.Write(
      "c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"1s\"") +
                    "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"" + receiver.Url() +
                    "\"\nsecret_file = \"hr.secret\"\nbatch = 7\nretry = \"1s\"\nmax_delivery_lag = \"2s\"\n");
  SinkConfig sink;
  sink.name = "hr";
  sink.terminals = {"t1"};
  CollectorProcess process({"run", "--config", config}, dir.path() + "/run.log");
  // Punches keep coming while the receiver is down.
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto clock = fleet.Clock(0);
    fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(clock, -1), 3), IoRecord(Shifted(clock, -1), 4, 1)});
  }
  // The backlog equals everything stored, because nothing has been delivered yet.
  ASSERT_TRUE(WaitFor([&] { return StatusOf(url, sink).backlog == expected; }, std::chrono::seconds(20)));
  const Finished status = RunCollector({"status", "--json", "--config", config}, dir.path());
  // Exit status 3 goes with the attention list. The last element of the JSON array is the sink's
  // row.
  EXPECT_EQ(status.status, 3) << status.output;
  const json row = json::parse(status.output).back();
  EXPECT_EQ(row["attention"], json::array({"failing", "lagging"})) << status.output;
  EXPECT_TRUE(receiver.Received().empty());

  std::filesystem::remove(down);
  // The back-off of a long outage (doubling, at most ten minutes) is waited out first.
  const auto back = std::chrono::steady_clock::now();
  // The allowance is 60 + min(2 × outage, 660) s: 76 s for the default 8 s outage, 720 s for 600
  // s.
  EXPECT_TRUE(WaitFor([&] { return StatusOf(url, sink).backlog == 0; },
                      std::chrono::seconds(60 + std::min(2 * outage, 660))))
      << ReadFile(dir.path() + "/run.log");
  std::printf("outage of %d s: caught up %.1f s after the receiver came back\n", outage,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 0);
  std::int64_t last = 0;
  std::size_t count = 0;
  for (const json& line : receiver.Received()) {
    const std::int64_t seq = line["punch"]["seq"];
    // Strictly rising seq numbers also rule out any punch arriving twice, and the final count must
    // cover every stored punch.
    EXPECT_GT(seq, last) << "delivered out of seq order";
    last = seq;
    ++count;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(expected));
}

}  // namespace
}  // namespace pq640collect
