// The program against a terminal that announces more records than it counted
// (as if punches arrived between the count and the read, or a hostile
// peer): it fails only that terminal's cycle, with its back-off, and every
// other terminal is collected in the same run. Also status as monitoring
// reads it, and SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector_process.h"
#include "sim_fleet.h"
#include "sync_cycle.h"

namespace pq640collect {
namespace {

using namespace testing;

// The config lists "hostile" first, yet the test expects it second in the status report, after
// "healthy". The healthy terminal must be stored in full, while the hostile one keeps no records,
// one failure and a back-off.
TEST(HostileTerminal, AnnouncingMoreThanTheCeilingFailsOnlyItsOwnCycle) {
  SimFleet fleet(41, 2, {.users = 10, .administrators = 1, .io_records = 300, .admin_records = 10});
  pq640sim::Faults surplus;
  // The announced count is then 4294967295, the number the expected message below quotes.
  surplus.count_surplus = 0xFFFFFFFFu;  // saturates: the largest count there is
  fleet.Terminal(0).SetFaults(surplus);
  ScratchDirectory dir;
  const std::string config = dir.Write(
      "c.toml", "[store]\nurl = \"sqlite:att.db\"\n[[terminal]]\nname = \"hostile\"\ntcp = \"" + fleet.Address(0) +
                    "\"\n[[terminal]]\nname = \"healthy\"\ntcp = \"" + fleet.Address(1) + "\"\n");
  // With --once there is a single pass, and the status of 1 reports the hostile terminal's failure
  // even though the healthy one was collected.
  const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("terminal \"hostile\" announced 4294967295 records in one read, above the ceiling of "
                            "1000000"),
            std::string::npos)
      << run.output;
  // This line would only appear if the program planned another pass, which --once never does.
  EXPECT_EQ(run.output.find("next attempt"), std::string::npos) << "--once makes no further attempt";

  const auto store = OpenStore("sqlite:" + dir.path() + "/att.db");
  const auto held = DatabaseLogs(*store, LogKind::kIo);
  // Both sides are sorted, so the test checks the same set of records without caring about the
  // order they were stored in.
  EXPECT_EQ(Sorted(held.at("healthy")), Sorted(fleet.Log(1, LogKind::kIo)));
  EXPECT_EQ(held.count("hostile"), 0u);
  const SyncState hostile = store->State("hostile");
  EXPECT_EQ(hostile.failures, 1);
  ASSERT_TRUE(hostile.next_due.has_value());
  // The gap between the last attempt and the next due time is at least 30, so the failure put the
  // terminal off rather than leaving it due at once.
  EXPECT_GE(*hostile.next_due - *hostile.last_attempt, 30) << "the failure carries its back-off";

  // status names the failure and exits non-zero for monitoring.
  const Finished status = RunCollector({"status", "--json", "--config", config}, dir.path());
  // Exit status 3 is what a monitor sees when a terminal needs attention, as opposed to 1 for a
  // failed run.
  EXPECT_EQ(status.status, 3) << status.output;
  const auto report = nlohmann::json::parse(status.output);
  // The report holds exactly one entry per configured terminal.
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[1]["terminal"], "hostile");
  EXPECT_EQ(report[1]["failures"], 1);
  EXPECT_NE(report[1]["last_error"].get<std::string>().find("ceiling"), std::string::npos);
  EXPECT_EQ(report[1]["attention"][0], "failing");
  // If the healthy entry's attention list is empty, this loop checks nothing and passes.
  for (const auto& flag : report[0]["attention"]) EXPECT_NE(flag, "failing");
}

// The terminal first announces 100 real records plus a surplus of 500, which is under the default
// ceiling. A second cycle with a tighter ceiling must refuse the read.
TEST(HostileTerminal, ASurplusWithinTheCeilingIsReadAfterResizing) {
  SimFleet fleet(42, 1, {.users = 10, .io_records = 100, .admin_records = 0});
  ScratchDirectory dir;
  const CollectorConfig config = ParseConfig(
      FleetConfig("sqlite:" + dir.path() + "/att.db", {fleet.Address(0)}, "admin_log = false"), dir.path() + "/c.toml");
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  store->RegisterTerminal(config.terminals[0]);
  pq640sim::Faults surplus;
  surplus.count_surplus = 500;  // past the first array's room: -105, then one read more
  fleet.Terminal(0).SetFaults(surplus);
  const CycleReport report = SyncTerminal(*store, config, config.terminals[0]);
  ASSERT_TRUE(report.ok) << report.error;
  // 100 real records plus the surplus of 500 gives the 600 the cycle reports as read.
  EXPECT_EQ(report.io_read, 600);

  // A ceiling below the announced count: refused, named, nothing stored.
  CollectorConfig tight = config;
  // A copy of the config, so only this second cycle sees the lower ceiling of 200.
  tight.max_read_records = 200;
  surplus.count_surplus = 1000;
  fleet.Terminal(0).SetFaults(surplus);
  // A new punch dated just before the terminal's clock, so the terminal again holds a record the
  // store lacks.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(fleet.Clock(0), -1), 9)});
  const CycleReport refused = SyncTerminal(*store, tight, tight.terminals[0]);
  EXPECT_FALSE(refused.ok);
  // The message is matched in two pieces, so the exact count, which begins with 10 for a surplus
  // of 1000, is not pinned down.
  EXPECT_NE(refused.error.find("terminal \"t1\" announced 10"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find(" records in one read, above the ceiling of 200"), std::string::npos) << refused.error;
}

// With 1000 records and a ceiling of 300, no single read may take the whole log. Every record must
// still arrive, so the log is read in spans of fewer than 300, at least four of them.
TEST(HostileTerminal, ALogLargerThanTheCeilingIsReadInSpansBelowIt) {
  SimFleet fleet(45, 1, {.users = 10, .io_records = 1000, .admin_records = 0});
  ScratchDirectory dir;
  CollectorConfig config = ParseConfig(
      FleetConfig("sqlite:" + dir.path() + "/att.db", {fleet.Address(0)}, "admin_log = false"), dir.path() + "/c.toml");
  config.max_read_records = 300;
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  store->RegisterTerminal(config.terminals[0]);
  const CycleReport report = SyncTerminal(*store, config, config.terminals[0]);
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.io_new, 1000);
  EXPECT_EQ(Sorted(DatabaseLogs(*store, LogKind::kIo)["t1"]), Sorted(fleet.Log(0, LogKind::kIo)));
  // A second cycle reads nothing, which shows the spans covered the log with nothing left over.
  EXPECT_EQ(SyncTerminal(*store, config, config.terminals[0]).io_read, 0);
}

// The terminal address is never contacted. Both commands must fail with status 1 and leave no
// SQLite file behind.
TEST(HostileTerminal, StatusAndExportNeverCreateOrMigrateADatabase) {
  ScratchDirectory dir;
  const std::string config = dir.Write("c.toml", FleetConfig("sqlite:att.db", {"127.55.43.1"}));
  const Finished status = RunCollector({"status", "--config", config}, dir.path());
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.output.find("there is no database"), std::string::npos) << status.output;
  EXPECT_EQ(RunCollector({"export", "--config", config}, dir.path()).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/att.db"));
}

// The config starts with every = "1h", so after the first cycle no more would come within the
// test's six seconds. At least three claims therefore show that the 1s interval from the reload
// took effect.
TEST(HostileTerminal, SighupReloadsTheConfigurationAndAChangedEveryTakesEffect) {
  SimFleet fleet(44, 1, {.users = 10, .io_records = 50});
  ScratchDirectory dir;
  const std::string text = FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"1h\"");
  const std::string config = dir.Write("c.toml", text);
  const std::string claims = dir.path() + "/claims.log";
  // Three worker threads: each must take the new configuration, not only
  // the first to see the signal.
  CollectorProcess process({"run", "--workers", "3", "--config", config, "--claim-log", claims},
                           dir.path() + "/run.log");
  // Gives the workers time to start and run their first cycle under the old configuration.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"1s\""));
  process.Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  process.Signal(SIGTERM);
  const auto status = process.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  // SIGTERM is expected to end the program cleanly, with status 0.
  EXPECT_EQ(*status, 0) << ReadFile(dir.path() + "/run.log");
  EXPECT_GE(ReadClaims(claims).size(), 3u) << ReadFile(dir.path() + "/run.log");
  const std::string log = ReadFile(dir.path() + "/run.log");
  std::size_t reloads = 0;
  const std::string reloaded = "configuration reloaded";
  // Searching again from one past each match counts every occurrence. Exactly 3 means one reload
  // for each of the three workers.
  for (auto at = log.find(reloaded); at != std::string::npos; at = log.find(reloaded, at + 1)) ++reloads;
  EXPECT_EQ(reloads, 3u) << log;
}

}  // namespace
}  // namespace pq640collect
