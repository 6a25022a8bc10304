// The program with one worker thread per terminal: every terminal synced
// exactly once, its UTC times in its own zone, and dead terminals failing
// only their own cycles.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "collector_process.h"
#include "sim_fleet.h"
#include "time_zone.h"

namespace pq640collect {
namespace {

using namespace testing;

TEST(WorkerThreads, EachTerminalOnItsOwnThreadAndDeadOnesFailAlone) {
  constexpr int kLive = 12;
  SimFleet fleet(90, kLive, {.users = 10, .administrators = 1, .io_records = 400, .admin_records = 10});
  ScratchDirectory dir;
  // Zones alternate, so a conversion that took another thread's zone shows.
  const char* const zones[] = {"Europe/Berlin", "Australia/Sydney"};
  std::string text = "[store]\nurl = \"sqlite:att.db\"\n";
  for (int i = 0; i < kLive; ++i) {
    text += "[[terminal]]\nname = \"t" + std::to_string(i + 1) + "\"\ntcp = \"" + fleet.Address(i) +
            "\"\ntime_zone = \"" + zones[i % 2] + "\"\n";
  }
  // Nothing listens on .200 and .201 of its group.
  for (const char* dead : {"200", "201"}) {
    text += "[[terminal]]\nname = \"dead" + std::string(dead) + "\"\ntcp = \"127.55.90." + dead + "\"\n";
  }
  const std::string config = dir.Write("c.toml", text);
  const std::string claims = dir.path() + "/claims.log";
  // With --once, each of the 14 terminals (12 live, 2 dead) is claimed once, and 14 workers allow
  // one thread per terminal.
  const Finished run = RunCollector(
      {"run", "--once", "--workers", std::to_string(kLive + 2), "--config", config, "--claim-log", claims}, dir.path());
  EXPECT_EQ(run.status, 1) << "two cycles failed: " << run.output;

  const auto spans = ReadClaims(claims);
  // One claim span per configured terminal, dead ones included; more or fewer would mean a
  // terminal was skipped or synced twice.
  ASSERT_EQ(spans.size(), static_cast<std::size_t>(kLive + 2)) << run.output;
  ExpectNoOverlap(spans);
  std::set<long> workers;
  for (const auto& span : spans) workers.insert(span.worker);
  // Four distinct worker IDs out of 14 spans is the floor that rules out one thread having done
  // most of the work.
  EXPECT_GE(workers.size(), 4u) << "the terminals should have been spread over the workers";

  const auto store = OpenStore("sqlite:" + dir.path() + "/att.db");
  for (LogKind log : {LogKind::kIo, LogKind::kAdmin}) {
    auto held = DatabaseLogs(*store, log);
    for (int i = 0; i < kLive; ++i) {
      // Sorting both sides makes the check ignore the order the collector stored the records in.
      EXPECT_EQ(Sorted(held["t" + std::to_string(i + 1)]), Sorted(fleet.Log(i, log))) << "t" << i + 1;
    }
  }
  std::map<std::string, int> failures;
  for (const auto& state : store->Status()) failures[state.name] = state.failures;
  // The dead terminals fail exactly once each, while every live one records zero failures.
  EXPECT_EQ(failures["dead200"], 1);
  EXPECT_EQ(failures["dead201"], 1);
  for (int i = 0; i < kLive; ++i) EXPECT_EQ(failures["t" + std::to_string(i + 1)], 0);

  // The reference converters are built here, on the test thread alone, so their answers cannot be
  // skewed by the collector's concurrent lookups.
  std::map<std::string, std::unique_ptr<UtcConverter>> converters;
  for (int i = 0; i < kLive; ++i) {
    converters["t" + std::to_string(i + 1)] = std::make_unique<UtcConverter>(zones[i % 2]);
  }
  std::size_t checked = 0;
  store->Export(LogKind::kIo, ExportFilter{}, [&](const ExportRow& row) {
    const auto local = ParseTimeText(row.local_time);
    // A failing ASSERT here leaves only this row's lambda, so later rows are still checked and
    // counted.
    ASSERT_TRUE(local && row.utc_time);
    EXPECT_EQ(*row.utc_time, TimeText(converters.at(row.terminal)->ToUtc(*local))) << row.terminal;
    ++checked;
  });
  // 12 live terminals times 400 IO records gives 4800 exported rows.
  EXPECT_EQ(checked, static_cast<std::size_t>(kLive) * 400);
}

}  // namespace
}  // namespace pq640collect
