// The enrolment sync across a fleet: several terminals synced at once, a
// terminal too small for the directory, the due marks that keep a sync in
// progress from recording itself in step over a change it never read, and
// two collectors sharing a managed fleet on one PostgreSQL store.
#include <gtest/gtest.h>

#include <sstream>

#include "collector_process.h"
#include "directory.h"
#include "enrolment_gates.h"
#include "fresh_database.h"
#include "store.h"

namespace pq640collect {
namespace {

using namespace testing;

// Puts `count` users from `first` on a terminal as if enrolled there.
void Seed(SimFleet& fleet, int index, std::uint32_t first, std::uint32_t count) {
  pq640sim::StoredRecords stored = fleet.Terminal(index).Snapshot().stored;
  for (std::uint32_t id = first; id < first + count; ++id) stored.users[id] = WireOf(Enrollee(id, static_cast<int>(id)));
  fleet.Terminal(index).Model().SetStoredRecords(stored);
}

void ExpectDueMarksHold(const std::string& url) {
  OpenStore(url, StoreAccess::kCreate)->Migrate();
  Directory directory(url, true);
  // gate-2 starts its first sync; gate-1 changes the directory before
  // gate-2 records its success: gate-2 read the old directory, so it stays due.
  const EnrolmentState first = directory.BeginSync("gate-2");
  EXPECT_FALSE(first.next_due.has_value());
  directory.MarkDue(1000, "gate-1");
  directory.RecordSuccess("gate-2", 900, 1500, first.marks);
  EXPECT_EQ(directory.State("gate-2").next_due, 1000) << "a change its sync never read keeps it due";
  EXPECT_EQ(directory.State("gate-2").last_success, 900);

  // Its next sync read the change: in step until its interval is up.
  const EnrolmentState second = directory.BeginSync("gate-2");
  directory.RecordSuccess("gate-2", 1600, 2200, second.marks);
  EXPECT_EQ(directory.State("gate-2").next_due, 2200);

  // The changer's own mark does not bring it round again; a mark never
  // postpones a terminal already due earlier.
  const EnrolmentState changer = directory.BeginSync("gate-1");
  directory.MarkDue(2300, "gate-1");
  directory.RecordSuccess("gate-1", 2300, 2900, changer.marks);
  EXPECT_EQ(directory.State("gate-1").next_due, 2900);
  EXPECT_EQ(directory.State("gate-2").next_due, 2200);
}

TEST(EnrolmentSchedule, ASyncThatReadTheDirectoryBeforeAChangeStaysDue) {
  ScratchDirectory dir;
  ExpectDueMarksHold("sqlite:" + dir.path() + "/att.db");
}

TEST(PostgresFleet, EnrolmentDueMarksHoldOnPostgres) {
  const auto server = ServerUrl();
  if (!server) GTEST_SKIP() << "no PostgreSQL server (scripts/pg-test-cluster provides one)";
  FreshDatabase database(*server, "marks");
  ExpectDueMarksHold(database.Url());
}

// Each gate enrols someone; five workers sync the five gates at once, so
// every gate reads the directory while the others are still adding to it.
TEST(Enrolments, GatesSyncedAtOnceEachReceiveWhatTheOthersEnrolled) {
  Gates gates(91, {"", "", "", "", ""});
  for (int i = 0; i < 5; ++i) Seed(gates.fleet(), i, 1100 + 10 * static_cast<std::uint32_t>(i), 2);
  const Finished run = gates.SyncOnce(5);
  for (int i = 0; i < 5; ++i) {
    for (int from = 0; from < 5; ++from) {
      for (std::uint32_t id = 1100 + 10 * static_cast<std::uint32_t>(from); id < 1102 + 10 * static_cast<std::uint32_t>(from); ++id) {
        EXPECT_EQ(gates.Held(i, id), WireOf(Enrollee(id, static_cast<int>(id)))) << "gate-" << i + 1 << " user " << id
                                                                               << "\n" << run.output;
      }
    }
  }
  for (const auto& person : gates.List()) {
    for (const auto& [terminal, state] : person["terminals"].items()) EXPECT_EQ(state, "in step") << person.dump();
  }
}

// gate-2 holds at most 100 users; the directory has 150. It takes the 100
// that fit, fails alone with the count in status, and the others sync.
TEST(Enrolments, ATerminalTooSmallForTheDirectoryFailsAloneAndKeepsWhatFits) {
  Gates gates(92, {"", "", ""});
  Seed(gates.fleet(), 0, 1, 150);
  auto capacities = gates.fleet().Terminal(1).Model().Capacities();
  capacities.users = 100;
  gates.fleet().Terminal(1).Model().SetCapacities(capacities);

  const Finished run = gates.Collect({"run", "--once", "--workers", "3"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("gate-2 (tcp:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("refused 50 of its 150"), std::string::npos) << run.output;
  EXPECT_EQ(gates.fleet().Terminal(1).Snapshot().stored.users.size(), 100u);
  EXPECT_EQ(gates.fleet().Terminal(2).Snapshot().stored.users.size(), 150u);
  for (std::uint32_t id = 1; id <= 150; ++id) {
    const auto at_gate_2 = gates.Held(1, id);
    if (at_gate_2) {
      EXPECT_EQ(at_gate_2, gates.Held(0, id)) << id;
    }
    EXPECT_EQ(gates.Held(2, id), gates.Held(0, id)) << id;
  }
  const Finished status = gates.Collect({"status"});
  EXPECT_EQ(status.status, 3) << status.output;
  EXPECT_NE(status.output.find("refused 50"), std::string::npos) << status.output;
  const Finished json = gates.Collect({"status", "--json"});
  int managed = 0;
  for (const auto& entry : nlohmann::json::parse(json.output)) {
    if (!entry.contains("enrolments")) continue;
    ++managed;
    const bool small = entry["terminal"] == "gate-2";
    EXPECT_EQ(entry["enrolments"]["refused"], small ? 50 : 0) << entry.dump();
    EXPECT_EQ(entry["enrolments"]["failures"], small ? 1 : 0) << entry.dump();
  }
  EXPECT_EQ(managed, 3) << json.output;
}

// How often the trail records `action` for the person.
int Actions(Gates& gates, std::uint32_t id, const std::string& action) {
  const Finished history = gates.Collect({"people", "history", std::to_string(id)});
  EXPECT_EQ(history.status, 0) << history.output;
  std::istringstream lines(history.output);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find("\t" + action + "\t") != std::string::npos;
  return count;
}

// Two collectors, two workers each, run together over four managed gates
// on one store: no terminal is ever held by two syncs at once (log cycles
// and enrolment syncs alike), each person enters the directory once, and a
// re-enrolment and a new person made between runs reach every gate.
TEST(PostgresFleet, TwoCollectorsShareAManagedFleetWithoutLosingAChange) {
  const auto server = ServerUrl();
  if (!server) GTEST_SKIP() << "no PostgreSQL server (scripts/pg-test-cluster provides one)";
  FreshDatabase database(*server, "managed");
  Gates gates(93, {"", "", "", ""}, database.Url());
  Seed(gates.fleet(), 0, 1, 300);
  Seed(gates.fleet(), 3, 301, 1);
  const std::string claims = gates.scratch() + "/claims.log";
  const auto both_once = [&] {
    const std::vector<std::string> arguments{"run", "--once", "--workers", "2", "--config", gates.config(),
                                             "--claim-log", claims};
    CollectorProcess first(arguments, gates.scratch() + "/first.log");
    CollectorProcess second(arguments, gates.scratch() + "/second.log");
    ASSERT_EQ(first.Wait(std::chrono::seconds(150)), 0) << ReadFile(gates.scratch() + "/first.log");
    ASSERT_EQ(second.Wait(std::chrono::seconds(150)), 0) << ReadFile(gates.scratch() + "/second.log");
  };
  // A change taken by one collector reaches the gates its pass missed at
  // the latest in the next run.
  both_once();
  both_once();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gates.fleet().Terminal(i).Snapshot().stored.users.size(), 301u) << "gate-" << i + 1;
  }

  Seed(gates.fleet(), 1, 7, 1);  // re-enrolled at gate-2 (another seed, another record)
  pq640sim::StoredRecords at_gate_2 = gates.fleet().Terminal(1).Snapshot().stored;
  at_gate_2.users[7] = WireOf(Enrollee(7, 77));
  gates.fleet().Terminal(1).Model().SetStoredRecords(at_gate_2);
  Seed(gates.fleet(), 2, 302, 1);  // new at gate-3
  both_once();
  both_once();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gates.Held(i, 7), WireOf(Enrollee(7, 77))) << "gate-" << i + 1;
    EXPECT_EQ(gates.Held(i, 302), WireOf(Enrollee(302, 302))) << "gate-" << i + 1;
  }
  for (const std::uint32_t id : {1u, 7u, 301u, 302u}) EXPECT_EQ(Actions(gates, id, "directory add"), 1) << id;
  EXPECT_EQ(Actions(gates, 7, "directory replace"), 1);
  for (const auto& person : gates.List()) EXPECT_FALSE(person.contains("conflict") && person["conflict"].is_string()) << person.dump();

  const auto spans = ReadClaims(claims);
  ExpectNoOverlap(spans);
  EXPECT_GE(spans.size(), 2u * 4u * 4u) << "each run's log cycle and enrolment sync of each gate";
}

}  // namespace
}  // namespace pq640collect
