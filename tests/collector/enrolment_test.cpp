// Enrol once, punch anywhere: the real collector keeps managed simulators'
// users in step with its directory. People are enrolled and deleted at a
// terminal with the admin tool, as an installer would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector_process.h"
#include "enrolment_gates.h"
#include "fresh_database.h"
#include "enrolment_record.h"
#include "record_json.h"
#include "record_layout.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;

// Searches the file's whole contents as one byte string, so it finds the hex digits or the raw
// template bytes wherever the store happens to put them.
bool FileHolds(const std::string& path, const std::string& bytes) {
  return ReadFile(path).find(bytes) != std::string::npos;
}

// Three gates with empty group settings, named gate-1 to gate-3 in the checks below: one enrolment
// spreads, is re-added after a deletion at a device, and, once removed, is purged from the store.
TEST(Enrolments, SpreadFromOneGateThenDeletedAtADeviceThenALeaverPurged) {
  Gates gates(80, {"", "", ""});
  const PQ640_UserData ann = Enrollee(501, 1);
  gates.Enrol(0, ann);
  // The record as gate-1 holds it must equal the wire form of what was enrolled, so later equality
  // with `original` proves a byte-for-byte copy.
  const auto original = gates.Held(0, 501);
  ASSERT_TRUE(original.has_value());
  ASSERT_EQ(*original, WireOf(ann));

  // A single sync is enough to reach both other gates; the run's output is attached so a failure
  // shows what the collector reported.
  const Finished first = gates.SyncOnce();
  EXPECT_EQ(gates.Held(1, 501), original) << first.output;
  EXPECT_EQ(gates.Held(2, 501), original) << first.output;
  // Only the permission bits are compared (0777 masks off the file type), and the store must be
  // owner-only once it holds templates.
  struct stat info {};
  ASSERT_EQ(stat(gates.Database().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the store holds templates";

  // The directory lists exactly one person, counted from the enrolled record: two templates and a
  // code, last changed at gate-1 where it was enrolled.
  auto listed = gates.List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], 501);
  EXPECT_EQ(listed[0]["kind"], "user");
  EXPECT_EQ(listed[0]["templates"], 2);
  EXPECT_EQ(listed[0]["code"], true);
  EXPECT_EQ(listed[0]["removed"], false);
  EXPECT_EQ(listed[0]["changed_where"], "gate-1");
  for (const char* gate : {"gate-1", "gate-2", "gate-3"}) EXPECT_EQ(listed[0]["terminals"][gate], "in step") << gate;
  // Taking the person into the directory is logged against gate-1 as a directory add, and writing
  // the person to another gate is logged as a terminal add.
  const Finished history = gates.Collect({"people", "history", "501"});
  EXPECT_NE(history.output.find("gate-1\tdirectory add"), std::string::npos) << history.output;
  EXPECT_NE(history.output.find("gate-3\tterminal add"), std::string::npos) << history.output;

  // Deleted at gate-2 by hand: back after the next sync, and the log says so.
  gates.Delete(1, 501);
  // Confirms the deletion really happened, so the person being back after the sync can only come
  // from the sync.
  ASSERT_FALSE(gates.Held(1, 501).has_value());
  const Finished again = gates.SyncOnce();
  EXPECT_EQ(gates.Held(1, 501), original);
  EXPECT_NE(again.output.find("gate-2: user 501: missing from the terminal (deleted there?), added again"),
            std::string::npos)
      << again.output;

  // A leaver: gone from every gate, listed as removed.
  const std::string template_hex = HexDigits(std::span<const std::uint8_t>(ann.templates[1], 480));
  // The raw bytes of the same template are also searched for, since the store could keep either
  // form.
  const std::string template_bytes(reinterpret_cast<const char*>(ann.templates[1]), 480);
  // Purging someone who has not been removed fails with status 1, so the remove below comes first.
  EXPECT_EQ(gates.Collect({"people", "purge", "501"}).status, 1) << "only a removed person is purged";
  ASSERT_EQ(gates.Collect({"people", "remove", "501"}).status, 0);
  gates.SyncOnce();
  // After remove and one sync, no gate holds the person; the message uses i + 1 to match the gate
  // names.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(gates.Held(i, 501).has_value()) << "gate-" << i + 1;
  listed = gates.List();
  EXPECT_EQ(listed[0]["removed"], true);
  // Before the purge the template must be findable in the store or its SQLite write-ahead log;
  // otherwise the absence checks after the purge would pass without proving anything.
  ASSERT_TRUE(FileHolds(gates.Database(), template_hex) || FileHolds(gates.Database() + "-wal", template_hex))
      << "the check below must be able to fail";

  // After the purge neither the store nor its log may hold the template in hex or raw form.
  const Finished purged = gates.Collect({"people", "purge", "501"});
  ASSERT_EQ(purged.status, 0) << purged.output;
  for (const std::string& file : {gates.Database(), gates.Database() + "-wal"}) {
    EXPECT_FALSE(FileHolds(file, template_hex)) << file;
    EXPECT_FALSE(FileHolds(file, template_bytes)) << file;
  }
  // Still known as removed; never enrolled again by a sync.
  listed = gates.List();
  // The purged person stays in the directory as removed with no templates, and a further sync does
  // not put them back on gate-2.
  EXPECT_EQ(listed[0]["removed"], true);
  EXPECT_EQ(listed[0]["templates"], 0);
  gates.SyncOnce();
  EXPECT_FALSE(gates.Held(1, 501).has_value());
}

// Group settings are JSON arrays per gate: gate-1 hq, gate-2 hq and warehouse, gate-3 warehouse; a
// person enrolled at a gate takes that gate's groups, so 601 reaches gate-2 but not gate-3, and
// 602 reaches gate-2 but not gate-1.
TEST(Enrolments, APersonReachesOnlyTheTerminalsOfTheirGroups) {
  Gates gates(81, {"[\"hq\"]", "[\"hq\", \"warehouse\"]", "[\"warehouse\"]"});
  gates.Enrol(0, Enrollee(601, 2));  // taken with gate-1's groups: hq
  gates.Enrol(2, Enrollee(602, 3));  // warehouse
  const Finished run = gates.SyncOnce();
  EXPECT_TRUE(gates.Held(1, 601).has_value()) << run.output;
  EXPECT_FALSE(gates.Held(2, 601).has_value()) << "hq never reaches a warehouse-only terminal";
  EXPECT_TRUE(gates.Held(1, 602).has_value());
  EXPECT_FALSE(gates.Held(0, 602).has_value());

  // Moved to the warehouse: deleted at gate-1, added at gate-3.
  ASSERT_EQ(gates.Collect({"people", "groups", "601", "--set", "warehouse"}).status, 0);
  // After 601's groups are set to warehouse only: gate-1 deletes them, gate-2 keeps them and
  // gate-3 adds them.
  gates.SyncOnce();
  EXPECT_FALSE(gates.Held(0, 601).has_value());
  EXPECT_TRUE(gates.Held(1, 601).has_value());
  EXPECT_TRUE(gates.Held(2, 601).has_value());

  // Added from a file in the admin tool's vocabulary, for the warehouse.
  const PQ640_UserData file_user = Enrollee(603, 8);
  // The file holds a one-element JSON array in the admin tool's format; --groups below assigns
  // warehouse, so gate-1 never receives 603 while both warehouse gates hold exactly its wire form.
  const std::string file = gates.Write("people.json", "[" + pq640admin::UserToJson(file_user).dump() + "]");
  const Finished added = gates.Collect({"people", "add", file, "--groups", "warehouse"});
  ASSERT_EQ(added.status, 0) << added.output;
  gates.SyncOnce();
  EXPECT_FALSE(gates.Held(0, 603).has_value());
  EXPECT_EQ(gates.Held(1, 603), WireOf(file_user));
  EXPECT_EQ(gates.Held(2, 603), WireOf(file_user));
}

// 701 is first spread to all three gates; then gate-1 and gate-2 are re-enrolled differently, so
// both sides changed since last seen.
TEST(Enrolments, AConflictChangesNothingUntilResolved) {
  Gates gates(82, {"", "", ""});
  gates.Enrol(0, Enrollee(701, 4));
  gates.SyncOnce();
  const auto shared = gates.Held(2, 701);
  ASSERT_TRUE(shared.has_value());

  gates.Enrol(0, Enrollee(701, 5));  // re-enrolled differently at two gates
  gates.Enrol(1, Enrollee(701, 6));
  const auto at_gate_1 = gates.Held(0, 701);
  const auto at_gate_2 = gates.Held(1, 701);
  const Finished run = gates.SyncOnce();
  EXPECT_NE(run.output.find("CONFLICT"), std::string::npos) << run.output;
  // The conflict leaves gate-2 with its own version and gate-3 with the earlier shared one.
  EXPECT_EQ(gates.Held(1, 701), at_gate_2) << "gate-2 keeps its version";
  EXPECT_EQ(gates.Held(2, 701), shared) << "nothing spread while in conflict";
  const auto listed = gates.List();
  EXPECT_TRUE(listed[0]["conflict"].is_string()) << listed.dump();
  const Finished status = gates.Collect({"status"});
  // status exits with 3 while a conflict is open and names both gates involved.
  EXPECT_EQ(status.status, 3) << "a conflict needs attention";
  EXPECT_NE(status.output.find("CONFLICT: user 701 differs between gate-1,gate-2"), std::string::npos) << status.output;
  // A second sync with the conflict still open moves nothing either way.
  gates.SyncOnce();
  EXPECT_EQ(gates.Held(0, 701), at_gate_1);
  EXPECT_EQ(gates.Held(1, 701), at_gate_2);

  // Resolving from gate-1 makes its version the one written everywhere on the next sync, and
  // clears the conflict.
  const Finished resolved = gates.Collect({"people", "resolve", "701", "--from", "gate-1"});
  ASSERT_EQ(resolved.status, 0) << resolved.output;
  gates.SyncOnce();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gates.Held(i, 701), at_gate_1) << "gate-" << i + 1;
  EXPECT_TRUE(gates.List()[0]["conflict"].is_null());
}

// Three users spread first; gate-3 is then emptied to stand for a replaced unit, and later gate-2
// is made too small for a fourth user.
TEST(Enrolments, ANewUnitIsFilledByPushAndAFullTerminalFailsAlone) {
  Gates gates(83, {"", "", ""});
  for (std::uint32_t id = 801; id <= 803; ++id) gates.Enrol(0, Enrollee(id, static_cast<int>(id)));
  gates.SyncOnce();

  // gate-3 swapped for an empty unit under the same name and address.
  gates.fleet().Terminal(2).Model().SetStoredRecords({});
  // The dry run reports what it would add, yet gate-3 stays empty.
  const Finished dry = gates.Collect({"people", "push", "--terminal", "gate-3", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.output;
  EXPECT_NE(dry.output.find("would add user 802 on gate-3"), std::string::npos) << dry.output;
  EXPECT_FALSE(gates.Held(2, 802).has_value()) << "a dry run changes nothing";
  const Finished pushed = gates.Collect({"people", "push", "--terminal", "gate-3"});
  ASSERT_EQ(pushed.status, 0) << pushed.output;
  // After the real push, each of the three users on gate-3 equals gate-1's copy.
  for (std::uint32_t id = 801; id <= 803; ++id) EXPECT_EQ(gates.Held(2, id), gates.Held(0, id)) << id;

  // gate-2 holds at most three users: the fourth is refused there only.
  auto capacities = gates.fleet().Terminal(1).Model().Capacities();
  // gate-2 already holds 801 to 803, so 804 is the one over its limit.
  capacities.users = 3;
  gates.fleet().Terminal(1).Model().SetCapacities(capacities);
  gates.Enrol(0, Enrollee(804, 9));
  // The run exits 1 because one terminal failed; the output names gate-2 with its transport, yet
  // gate-3 still receives 804.
  const Finished run = gates.Collect({"run", "--once"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("gate-2 (tcp:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("refused 1 of its"), std::string::npos) << run.output;
  EXPECT_TRUE(gates.Held(2, 804).has_value()) << "the others still sync";
  EXPECT_FALSE(gates.Held(1, 804).has_value());
  const Finished status = gates.Collect({"status"});
  EXPECT_NE(status.output.find("refused 1"), std::string::npos) << status.output;
  const Finished json = gates.Collect({"status", "--json"});
  // `seen` makes sure gate-2's entry was found at all; entries without a terminal field are
  // skipped.
  bool seen = false;
  for (const auto& entry : nlohmann::json::parse(json.output)) {
    if (!entry.contains("terminal") || entry["terminal"] != "gate-2") continue;
    seen = true;
    EXPECT_EQ(entry["enrolments"]["refused"], 1) << entry.dump();
    EXPECT_EQ(entry["enrolments"]["failures"], 1) << entry.dump();
  }
  EXPECT_TRUE(seen) << json.output;
  // The refusal of 804 does not change the state of the first listed person on gate-2.
  EXPECT_EQ(gates.List()[0]["terminals"]["gate-2"], "in step");
}

// Waits (bounded) until every gate holds the user, or none does.
bool AllHold(Gates& gates, std::uint32_t id, bool held) {
  for (int round = 0; round < 120; ++round) {
    bool all = true;
    for (int i = 0; i < gates.fleet().size(); ++i) all = all && gates.Held(i, id).has_value() == held;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

TEST(Enrolments, ARunningCollectorSyncsAtStartAndFollowsADirectoryChangeAtOnce) {
  // An hour between scheduled syncs: only the start and the change itself
  // can explain what the gates hold within the test's half minute.
  Gates gates(87, {"", "", ""}, "sqlite:att.db", "[collector]\nenrolment_every = \"1h\"\n");
  gates.Enrol(0, Enrollee(1001, 7));
  // Starts `run` as a separate process, with its output in run.log for the failure messages.
  CollectorProcess process({"run", "--config", gates.config()}, gates.scratch() + "/run.log");
  // With an hour between scheduled syncs, all gates holding 1001 within the poll limit shows the
  // sync made at start.
  EXPECT_TRUE(AllHold(gates, 1001, true)) << ReadFile(gates.scratch() + "/run.log");
  // The removal is made by a separate invocation; the running process must act on it without
  // waiting for the schedule.
  ASSERT_EQ(gates.Collect({"people", "remove", "1001"}).status, 0);
  EXPECT_TRUE(AllHold(gates, 1001, false)) << ReadFile(gates.scratch() + "/run.log");
  // SIGTERM must stop the process within 30 s with exit status 0; an empty result means it did not
  // stop.
  process.Signal(SIGTERM);
  const auto status = process.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "did not stop on SIGTERM";
  EXPECT_EQ(*status, 0);
}

// The same statements on PostgreSQL: spread, a conflict and its
// resolution, a leaver purged.
TEST(PostgresFleet, EnrolmentsSpreadConflictAndPurgeOnPostgres) {
  // Without a PostgreSQL server URL the test is skipped rather than failed.
  const auto server = ServerUrl();
  if (!server) GTEST_SKIP() << "no PostgreSQL server (scripts/pg-test-cluster provides one)";
  // A database of its own, named for this test, serves as the store.
  FreshDatabase database(*server, "enrolments");
  Gates gates(84, {"", "", ""}, database.Url());
  gates.Enrol(0, Enrollee(901, 1));
  gates.SyncOnce();
  const auto first = gates.Held(0, 901);
  EXPECT_EQ(gates.Held(1, 901), first);
  EXPECT_EQ(gates.Held(2, 901), first);

  gates.Enrol(0, Enrollee(901, 2));
  gates.Enrol(1, Enrollee(901, 3));
  const auto at_gate_1 = gates.Held(0, 901);
  const auto at_gate_2 = gates.Held(1, 901);
  gates.SyncOnce();
  // With the conflict open, gate-2 keeps its own version and gate-3 the first one.
  EXPECT_EQ(gates.Held(1, 901), at_gate_2);
  EXPECT_EQ(gates.Held(2, 901), first);
  EXPECT_TRUE(gates.List()[0]["conflict"].is_string());
  ASSERT_EQ(gates.Collect({"people", "resolve", "901", "--from", "gate-1"}).status, 0);
  gates.SyncOnce();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gates.Held(i, 901), at_gate_1) << "gate-" << i + 1;

  ASSERT_EQ(gates.Collect({"people", "remove", "901"}).status, 0);
  const Finished purged = gates.Collect({"people", "purge", "901"});
  ASSERT_EQ(purged.status, 0) << purged.output;
  // After remove, purge and a sync, no gate holds 901, and the directory still lists it as removed
  // with no templates.
  gates.SyncOnce();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(gates.Held(i, 901).has_value()) << "gate-" << i + 1;
  const auto listed = gates.List();
  EXPECT_EQ(listed[0]["removed"], true);
  EXPECT_EQ(listed[0]["templates"], 0);
}

}  // namespace
}  // namespace pq640collect
