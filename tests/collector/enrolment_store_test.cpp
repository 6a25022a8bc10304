// The enrolment directory in the store around it: a rename carries a
// terminal's enrolment rows with it, and a store from before enrolments is
// made private once it is to hold templates. Through the real collector,
// against simulators on 127.55.88.x.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "directory.h"
#include "enrolment_rename.h"
#include "fresh_database.h"
#include "managed_gates.h"
#include "record_json.h"

namespace pq640collect {
namespace {

using namespace testing;

std::set<std::string> Names(const nlohmann::json& conflict) {
  const auto names = SplitGroups(conflict.get<std::string>());
  return {names.begin(), names.end()};
}

TEST(EnrolmentStoreParts, ARenameReplacesWholeNamesInAConflictList) {
  EXPECT_EQ(RenameInList("gate-1,gate-2,gate-22", "gate-2", "door-2"), "gate-1,door-2,gate-22");
  EXPECT_EQ(RenameInList("gate-22,xgate-2", "gate-2", "door-2"), "gate-22,xgate-2");
  EXPECT_EQ(RenameInList("gate-2", "gate-2", "door-2"), "door-2");
}

// gate-2 renamed door-2 while it holds its own version of a person in
// conflict and is where another was last changed. Its rows follow the name:
// it is in step at once, a re-enrolment there spreads (instead of looking
// like a conflict on a terminal never seen), and the conflict is resolved
// from it under its new name.
void RenamedTerminalKeepsItsEnrolments(const std::string& store_url, int first_host) {
  ManagedGates gates(88, first_host, {"gate-1", "gate-2", "gate-3"}, store_url);
  gates.Enrol(0, EnrolledUser(501, 1));
  gates.Enrol(1, EnrolledUser(502, 2));
  gates.SyncOnce();
  ASSERT_EQ(gates.Users(2).size(), 2u) << "both spread";
  gates.Enrol(0, EnrolledUser(501, 3));
  gates.Enrol(1, EnrolledUser(501, 4));
  const Finished conflict = gates.SyncOnce();
  ASSERT_NE(conflict.output.find("CONFLICT"), std::string::npos) << conflict.output;

  const Finished renamed = gates.Collect({"rename", "gate-2", "door-2"});
  ASSERT_EQ(renamed.status, 0) << renamed.output;
  gates.Name(1, "door-2");
  auto listed = gates.List();
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(Names(listed[0]["conflict"]), (std::set<std::string>{"gate-1", "door-2"})) << listed.dump();
  EXPECT_NE(listed[0]["changed_where"], "gate-2");
  EXPECT_EQ(listed[1]["changed_where"], "door-2");
  EXPECT_EQ(listed[1]["terminals"]["door-2"], "in step") << listed.dump();
  const Finished history = gates.Collect({"people", "history", "502"});
  EXPECT_NE(history.output.find("\tdoor-2\tdirectory add"), std::string::npos) << history.output;
  EXPECT_EQ(history.output.find("gate-2"), std::string::npos) << history.output;

  gates.Enrol(1, EnrolledUser(502, 5));  // re-enrolled at the renamed unit
  const auto at_door = gates.Users(1);
  const Finished run = gates.SyncOnce();
  EXPECT_EQ(gates.Users(1), at_door) << "nothing written to door-2: " << run.output;
  EXPECT_EQ(run.output.find("CONFLICT"), std::string::npos) << run.output;
  EXPECT_EQ(gates.Users(0).at(502), at_door.at(502)) << run.output;
  EXPECT_EQ(gates.Users(2).at(502), at_door.at(502));

  const Finished resolved = gates.Collect({"people", "resolve", "501", "--from", "door-2"});
  ASSERT_EQ(resolved.status, 0) << resolved.output;
  gates.SyncOnce();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gates.Users(i).at(501), at_door.at(501)) << i;
  listed = gates.List();
  EXPECT_TRUE(listed[0]["conflict"].is_null()) << listed.dump();
  EXPECT_EQ(listed[0]["changed_where"], "door-2");
}

TEST(EnrolmentStore, ARenameCarriesTheTerminalsEnrolments) { RenamedTerminalKeepsItsEnrolments("sqlite:att.db", 1); }

TEST(PostgresFleet, ARenameCarriesTheTerminalsEnrolmentsOnPostgres) {
  const auto server = ServerUrl();
  if (!server) GTEST_SKIP() << "no PostgreSQL server (scripts/pg-test-cluster provides one)";
  FreshDatabase database(*server, "enrolment_rename");
  RenamedTerminalKeepsItsEnrolments(database.Url(), 11);
}

mode_t Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(EnrolmentStore, AStoreReadableByOthersIsMadePrivateOnceEnrolmentsAreManaged) {
  ManagedGates gates(88, 21, {"hall"});
  gates.Manage(0, false);
  gates.SyncOnce();
  ASSERT_EQ(Mode(gates.Database()), 0600u) << "created private";
  // As a store from before enrolments may be: readable by everyone.
  ASSERT_EQ(chmod(gates.Database().c_str(), 0644), 0);
  const Finished unmanaged = gates.SyncOnce();
  EXPECT_EQ(Mode(gates.Database()), 0644u) << "a site without managed terminals keeps its mode";
  EXPECT_EQ(unmanaged.output.find("mode tightened"), std::string::npos) << unmanaged.output;

  gates.Manage(0, true);
  gates.Enrol(0, EnrolledUser(901, 1));
  const Finished managed = gates.SyncOnce();
  EXPECT_EQ(Mode(gates.Database()), 0600u);
  EXPECT_NE(managed.output.find("store " + gates.Database() +
                                ": mode tightened to 0600 (was 0644): it holds enrolment templates"),
            std::string::npos)
      << managed.output;
  const Finished again = gates.SyncOnce();
  EXPECT_EQ(again.output.find("mode tightened"), std::string::npos) << "said when it was done only";

  // people add brings templates in itself.
  ASSERT_EQ(chmod(gates.Database().c_str(), 0640), 0);
  ScratchDirectory files;
  const std::string file = files.Write("people.json", "[" + pq640admin::UserToJson(EnrolledUser(902, 2)).dump() + "]");
  const Finished added = gates.Collect({"people", "add", file});
  ASSERT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(Mode(gates.Database()), 0600u);
  EXPECT_NE(added.output.find("mode tightened to 0600 (was 0640)"), std::string::npos) << added.output;
}

}  // namespace
}  // namespace pq640collect
