// Delivery against a real HTTP receiver (hr_receiver.py on 127.0.0.1): a
// signed webhook that refuses one employee, a wrong secret, the ERPNext
// method, a receiver in chaos while the collector is killed, and an outage
// caught up in seq order.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "collector_process.h"
#include "hr_receiver.h"
#include "sim_fleet.h"
#include "schema.h"
#include "sink_ledger.h"
#include "sqlite_statement.h"

namespace pq640collect {
namespace {

using namespace testing;
using nlohmann::json;

// Collects the simulated terminals' addresses in fleet index order, the order in which FleetConfig
// receives them.
std::vector<std::string> Addresses(SimFleet& fleet) {
  std::vector<std::string> addresses;
  for (int i = 0; i < fleet.size(); ++i) addresses.push_back(fleet.Address(i));
  return addresses;
}

// Builds one TOML [[sink]] table. The secret file is always named after the sink ("hr" reads
// hr.secret), so each caller writes that file with WriteSecret. Any extra settings, such as "batch
// = 64", are appended verbatim.
std::string Sink(const std::string& name, const std::string& kind, const std::string& url, const std::string& extra = "") {
  return "[[sink]]\nname = \"" + name + "\"\nkind = \"" + kind + "\"\nurl = \"" + url + "\"\nsecret_file = \"" + name +
         ".secret\"\n" + extra + "\n";
}

// Every IO punch the database holds, by id.
std::map<std::string, Punch> HeldPunches(const std::string& url, const std::vector<std::string>& terminals) {
  // PunchesAfter from seq 0, with a limit far above the few hundred punches a test makes, returns
  // the whole log. Keying by PunchId means two rows with one id would count once.
  std::map<std::string, Punch> punches;
  const auto ledger = OpenSinkLedger(url, true);
  for (const Punch& punch : ledger->PunchesAfter(0, terminals, 10'000'000)) punches[PunchId(punch)] = punch;
  return punches;
}

// Ids the receiver accepted (answer 200), and a check that every id always
// came with the same body.
std::set<std::string> Accepted(const HrReceiver& receiver) {
  // Every received line is checked, whatever its answer. Only lines answered 200 join the result,
  // so punches answered 409 or 422 are excluded.
  std::set<std::string> ids;
  std::map<std::string, json> bodies;
  for (const json& line : receiver.Received()) {
    const json& punch = line["punch"];
    const std::string id = punch["id"];
    // emplace keeps the first body seen for an id. When the id is already present, fresh is false
    // and the earlier body must equal this one.
    const auto [at, fresh] = bodies.emplace(id, punch);
    EXPECT_TRUE(fresh || at->second == punch) << "punch " << id << " was sent with two bodies";
    if (line["answer"] == 200) ids.insert(id);
  }
  return ids;
}

// One-based names, so Names(2) gives {"t1", "t2"} for a two-terminal fleet.
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("t" + std::to_string(i));
  return names;
}

TEST(Delivery, WebhookGetsEverySignedPunchAndParksExactlyTheRefusedEmployee) {
  // Two terminals with 300 IO records each: the 600 punches asserted below.
  SimFleet fleet(60, 2, {.users = 12, .io_records = 300});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "hmac-key-1");
  std::set<std::string> ids_before_retry;
  {
    // This receiver checks signatures with the same key file as the sink. It refuses EMP-7, which
    // the parked entries below show as a 422 answer.
    HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/hr.secret", "--refuse-employee", "EMP-7"});
    const std::string config =
        dir.Write("c.toml", FleetConfig("sqlite:att.db", Addresses(fleet), "in_out = { 0 = \"IN\", 1 = \"OUT\" }") +
                                Sink("hr", "webhook", receiver.Url(), "batch = 64"));
    dir.Write("employees.csv", "user_id,employee\n7,EMP-7\n3,\"EMP-3\"\n");
    ASSERT_EQ(RunCollector({"employees", "import", dir.path() + "/employees.csv", "--config", config}, dir.path()).status, 0);
    const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    // The secret must never appear in the collector's output.
    EXPECT_EQ(run.output.find("hmac-key-1"), std::string::npos);

    const auto held = HeldPunches("sqlite:" + dir.path() + "/att.db", Names(2));
    ASSERT_EQ(held.size(), 600u);
    std::set<std::string> refused, others;
    // Splits the held punches into user 7's punches, which the receiver refuses, and all the
    // others.
    for (const auto& [id, punch] : held) (punch.fields.user_id == 7 ? refused : others).insert(id);
    ASSERT_FALSE(refused.empty());
    // Exactly the non-refused punches were answered 200, so no refused punch slipped through and
    // no other punch was lost.
    EXPECT_EQ(Accepted(receiver), others);
    for (const json& line : receiver.Received()) {
      const json& punch = line["punch"];
      const Punch& stored = held.at(punch["id"]);
      EXPECT_EQ(punch["seq"], stored.seq);
      // The configured in_out map turns 0 into "IN" and 1 into "OUT"; any other value must arrive
      // as JSON null.
      EXPECT_EQ(punch["log_type"], stored.fields.in_out == 0 ? json("IN") : stored.fields.in_out == 1 ? json("OUT") : json());
      EXPECT_EQ(punch["employee"], stored.fields.user_id == 3 ? "EMP-3" : stored.fields.user_id == 7 ? "EMP-7"
                                                                : std::to_string(stored.fields.user_id));
    }
    // Exactly the refused employee's punches are parked, with the receiver's answer.
    const Finished listed = RunCollector({"deliveries", "--json", "--config", config}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::set<std::string> parked;
    for (const json& entry : json::parse(listed.output)) {
      parked.insert(entry["id"]);
      // Each parked entry keeps the receiver's HTTP status and its raw answer body.
      EXPECT_EQ(entry["http_status"], 422);
      EXPECT_EQ(entry["answer"], "{\"error\": \"unknown employee EMP-7\"}");
    }
    EXPECT_EQ(parked, refused);
    ids_before_retry = others;
    // A second run sends nothing again.
    const std::size_t received = receiver.Received().size();
    ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 0);
    EXPECT_EQ(receiver.Received().size(), received);
  }
  // The HR system learns the employee; the parked punches are retried.
  HrReceiver fixed(dir.path(), {"--secret-file", dir.path() + "/hr.secret"});
  const std::string config = dir.Write("c.toml", FleetConfig("sqlite:att.db", Addresses(fleet)) + Sink("hr", "webhook", fixed.Url()));
  // Retry makes the hr sink's parked punches sendable again; they go out on the following run.
  const Finished retry = RunCollector({"deliveries", "retry", "--sink", "hr", "--config", config}, dir.path());
  ASSERT_EQ(retry.status, 0) << retry.output;
  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 0);
  const auto accepted = Accepted(fixed);
  // Only the formerly refused punches (600 minus the 200-accepted set) may reach the new receiver.
  // None of the earlier accepted ids may appear again.
  EXPECT_EQ(accepted.size(), 600u - ids_before_retry.size());
  for (const auto& id : accepted) EXPECT_FALSE(ids_before_retry.contains(id));
  EXPECT_EQ(json::parse(RunCollector({"deliveries", "--json", "--config", config}, dir.path()).output).size(), 0u);
  const Finished status = RunCollector({"status", "--config", config}, dir.path());
  // Matches the hr row of the plain-text status table by its exact column spacing.
  EXPECT_NE(status.output.find("hr              webhook          0         -       0  ok"), std::string::npos)
      << status.output;
}

TEST(Delivery, ALatePunchArrivesMarkedLateAndReadingTheLogAgainSendsNothingTwice) {
  // A single terminal with 20 records, all of them delivered by the first run.
  SimFleet fleet(46, 1, {.users = 5, .io_records = 20});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/hr.secret"});
  const std::string config = dir.Write("c.toml", FleetConfig("sqlite:att.db", Addresses(fleet)) +
                                                     Sink("hr", "webhook", receiver.Url()));
  const Finished first = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(Accepted(receiver).size(), 20u);
  for (const json& line : receiver.Received()) EXPECT_EQ(line["punch"]["late"], false);

  // Written an hour back, after that hour was collected: late, and still sent.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(fleet.Clock(0), -3600), 4, 1)});
  const Finished second = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(second.status, 0) << second.output;
  const auto lines = receiver.Received();
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.back()["punch"]["late"], true);
  // No employees were imported in this test, so user 4 is sent as "4".
  EXPECT_EQ(lines.back()["punch"]["employee"], "4");

  // The whole log read again: every punch is one already delivered.
  const Finished reread = RunCollector({"resync", "--terminal", "t1", "--from", "2000-01-01", "--config", config}, dir.path());
  ASSERT_EQ(reread.status, 0) << reread.output;
  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 0);
  EXPECT_EQ(receiver.Received().size(), 21u) << "a punch read twice is sent once";
}

TEST(Delivery, AWrongSecretFailsLoudlyInStatusAndAnOpenSecretStopsTheStart) {
  SimFleet fleet(61, 1, {.users = 5, .io_records = 20});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "right.secret", "the-right-key");
  // The sink's key differs from the receiver's key, so every signature is rejected with 401.
  WriteSecret(dir.path(), "hr.secret", "a-wrong-key");
  HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/right.secret"});
  const std::string config = dir.Write(
      "c.toml", FleetConfig("sqlite:att.db", Addresses(fleet)) + Sink("hr", "webhook", receiver.Url(), "retry = \"0s\""));
  const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
  // A failed delivery makes `run --once` exit 1. `status` then exits 3 and reports all 20 punches
  // as backlog under "failing".
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("sink hr: delivery failed: HTTP 401: {\"error\": \"bad signature\"}"), std::string::npos)
      << run.output;
  const Finished status = RunCollector({"status", "--json", "--config", config}, dir.path());
  EXPECT_EQ(status.status, 3);
  const json sink = json::parse(status.output).back();
  EXPECT_EQ(sink["sink"], "hr");
  EXPECT_EQ(sink["backlog"], 20);
  EXPECT_EQ(sink["attention"], json::array({"failing"}));
  EXPECT_EQ(sink["last_error"], "HTTP 401: {\"error\": \"bad signature\"}");
  EXPECT_EQ(status.output.find("a-wrong-key"), std::string::npos);
  EXPECT_TRUE(Accepted(receiver).empty());

  // Adding group read gives mode 0640. The start is refused with exit 2, and the message must
  // still not echo the key.
  std::filesystem::permissions(dir.path() + "/hr.secret", std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  const Finished refused = RunCollector({"run", "--once", "--config", config}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("hr.secret: can be read by others (mode 0640)"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("a-wrong-key"), std::string::npos);
}

TEST(Delivery, ErpnextMethodWithTokenDuplicatesAndUnknownEmployees) {
  SimFleet fleet(62, 1, {.users = 6, .io_records = 60});
  ScratchDirectory dir;
  // Both sinks use the same token file contents, so both authenticate to the one receiver.
  WriteSecret(dir.path(), "erp-a.secret", "key1:secret1");
  WriteSecret(dir.path(), "erp-b.secret", "key1:secret1");
  // The receiver knows EMP-1 to EMP-4 and marks EMP-4 inactive. Only users 1 to 3 can be accepted.
  HrReceiver receiver(dir.path(), {"--mode", "erpnext", "--secret-file", dir.path() + "/erp-a.secret", "--employees",
                                   "EMP-1,EMP-2,EMP-3,EMP-4", "--inactive", "EMP-4"});
  // Two sinks on one HR system: the second finds every log there already.
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", Addresses(fleet), "log_type = \"IN\"") +
                              Sink("erp-a", "erpnext", receiver.Url(""), "retry = \"0s\"") +
                              Sink("erp-b", "erpnext", receiver.Url(""), "retry = \"0s\""));
  dir.Write("employees.csv", "user_id,employee\n1,EMP-1\n2,EMP-2\n3,EMP-3\n4,EMP-4\n");
  ASSERT_EQ(RunCollector({"employees", "import", dir.path() + "/employees.csv", "--config", config}, dir.path()).status, 0);
  const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(run.status, 0) << run.output;

  const auto held = HeldPunches("sqlite:" + dir.path() + "/att.db", {"t1"});
  std::size_t active = 0;
  // Counts the punches of users 1 to 3, the only ones the receiver can accept.
  for (const auto& [id, punch] : held) active += punch.fields.user_id >= 1 && punch.fields.user_id <= 3;
  std::map<int, std::size_t> answers;
  for (const json& line : receiver.Received()) {
    ++answers[line["answer"]];
    EXPECT_EQ(line["punch"]["log_type"], "IN");
    EXPECT_EQ(line["punch"]["device_id"], "t1");
  }
  // erp-a gets 200 for each active punch. erp-b then gets 409 for the same punches, because the
  // log already exists on the receiver.
  EXPECT_EQ(answers[200], active);
  EXPECT_EQ(answers[409], active) << "the second sink's duplicates";
  const json parked = json::parse(RunCollector({"deliveries", "--json", "--config", config}, dir.path()).output);
  // Every inactive or unknown punch is parked once per sink, which is why the count is doubled.
  EXPECT_EQ(parked.size(), 2 * (held.size() - active));
  for (const json& entry : parked) {
    EXPECT_EQ(entry["http_status"], 417);
    const std::string answer = entry["answer"];
    // User 4's punches fail as an inactive employee. Punches of users without a known employee
    // fail as not found.
    EXPECT_TRUE(answer.find(entry["user_id"] == 4 ? "Inactive Employee" : "No Employee found") != std::string::npos)
        << answer;
  }
  // Skipped punches leave the list and are never sent again.
  ASSERT_EQ(RunCollector({"deliveries", "skip", "--sink", "erp-b", "--config", config}, dir.path()).status, 0);
  EXPECT_EQ(json::parse(RunCollector({"deliveries", "--json", "--sink", "erp-b", "--config", config}, dir.path()).output).size(), 0u);
  EXPECT_EQ(json::parse(RunCollector({"deliveries", "--json", "--config", config}, dir.path()).output).size(),
            held.size() - active);
}

TEST(Delivery, ADatabaseOfSchemaTwoMigratesInPlaceAndItsPunchesGetIds) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/old.db";
  {
    // As a collector before delivery left it: versions 1 and 2, a terminal, a punch.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Builds the database by hand. The version table is created, and migrations 1 and 2 are
    // applied and recorded, with applied_at set to 0.
    ExecuteSql(db, "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    for (const Migration& migration : Migrations(Dialect::kSqlite)) {
      if (migration.version > 2) continue;
      for (const auto& statement : migration.statements) ExecuteSql(db, statement.c_str());
      ExecuteSql(db, ("INSERT INTO schema_version VALUES (" + std::to_string(migration.version) + ", 0)").c_str());
    }
    ExecuteSql(db, "INSERT INTO terminals (name, link, terminal_id) VALUES ('gate-1', 'tcp:127.0.0.1', 0)");
    // One punch with seq 1 on gate-1, inserted before the migrations that follow.
    ExecuteSql(db, "INSERT INTO io_records (terminal, local_time, user_id, verification, in_out, work_code, raw, twin, "
                   "collected_at, seq) VALUES ('gate-1', '2026-03-15 07:30:00', 7, 1, 0, 0, zeroblob(16), 0, 1, 1)");
    sqlite3_close(db);
  }
  const auto store = OpenStore("sqlite:" + path, StoreAccess::kWrite);
  // Migrate brings the store to the current schema. RequireCurrentSchema then confirms the
  // migration is complete.
  store->Migrate();
  store->RequireCurrentSchema();
  const auto ledger = OpenSinkLedger("sqlite:" + path, false);
  ledger->RegisterSink("hr");
  const auto punches = ledger->PunchesAfter(0, {"gate-1"}, 10);
  ASSERT_EQ(punches.size(), 1u);
  // The migration gives the existing terminal a 16-character uid.
  EXPECT_EQ(punches[0].terminal_uid.size(), 16u);
  // The punch id begins with the terminal uid rather than the terminal's name.
  EXPECT_EQ(PunchId(punches[0]), punches[0].terminal_uid + "-00000000000000000000000000000000-0");
  // A newly registered sink starts with its cursor at 0, so the old punch with seq 1 is still
  // ahead of it.
  EXPECT_EQ(ledger->State("hr").last_seq, 0);
  // The key follows a rename: the punch keeps its id.
  store->Rename("gate-1", "front-door");
  const auto renamed = ledger->PunchesAfter(0, {"front-door"}, 10);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(PunchId(renamed[0]), PunchId(punches[0]));
}

// A store the sinks' collector left (schema 3, a sink's cursor part way)
// gains the fleet views' tables; status refuses it until `run` migrates it.
TEST(Delivery, ADatabaseOfSchemaThreeMigratesToFourKeepingItsSinkCursor) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/att.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ExecuteSql(db, "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    for (const Migration& migration : Migrations(Dialect::kSqlite)) {
      // The migrations stop at version 3 this time.
      if (migration.version > 3) continue;
      for (const auto& statement : migration.statements) ExecuteSql(db, statement.c_str());
      ExecuteSql(db, ("INSERT INTO schema_version VALUES (" + std::to_string(migration.version) + ", 0)").c_str());
    }
    // A sink cursor at 41 that must survive the migration to the current version.
    ExecuteSql(db, "INSERT INTO sink_state (sink, last_seq) VALUES ('hr', 41)");
    sqlite3_close(db);
  }
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", {"127.55.69.200"}) + Sink("hr", "webhook", "http://127.55.69.9:9/"));
  WriteSecret(dir.path(), "hr.secret", "hmac-key-1");
  const Finished refused = RunCollector({"status", "--config", config}, dir.path());
  // Before migration, `status` refuses the older schema with exit 1.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("has not been prepared by this version"), std::string::npos) << refused.output;

  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 1) << "nothing answers there";
  const auto store = OpenStore("sqlite:" + path, StoreAccess::kReadOnly);
  store->RequireCurrentSchema();
  // Migration leaves the hr cursor where it was, at 41.
  EXPECT_EQ(OpenSinkLedger("sqlite:" + path, true)->State("hr").last_seq, 41);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  {
    // Reads three values in one row: the highest applied version, the total cycle count in the
    // histogram, and the number of alert rows.
    Statement versions(db, "SELECT MAX(version), (SELECT SUM(cycles) FROM cycle_durations), "
                           "(SELECT COUNT(*) FROM alert_state) FROM schema_version");
    EXPECT_TRUE(versions.Step());
    EXPECT_EQ(versions.Integer(0), kSchemaVersion) << "and on to the current version";
    // The single `run --once` cycle is counted once in cycle_durations, and no alert state is
    // written.
    EXPECT_EQ(versions.Integer(1), 1) << "the one cycle is in the histogram";
    EXPECT_EQ(versions.Integer(2), 0);
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace pq640collect
