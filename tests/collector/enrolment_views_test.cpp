// The managed terminals' enrolment syncs and the directory on the fleet page,
// in /metrics and /api/status: served from the store the real collector
// wrote, with one terminal refusing what does not fit. Simulators on
// 127.55.89.x, serve on 127.58.89.1 (port 9640, and 9641 for PostgreSQL).
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>

#include "fresh_database.h"
#include "http_get.h"
#include "managed_gates.h"
#include "metrics_check.h"
#include "metrics_text.h"
#include "status_page.h"

namespace pq640collect {
namespace {

using namespace testing;

// The part of the page from `heading` to the end of the table after it.
std::string Section(const std::string& page, const std::string& heading) {
  // Returns the page from `heading` up to the next closing table tag, or an empty string without
  // the heading; if no closing tag follows, npos minus start makes substr run to the end of the
  // page.
  const auto start = page.find(heading);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</table>", start) - start);
}

// A fixed `now` keeps the generated text independent of the clock; with only an unmanaged terminal
// there are no enrolment or people families and no Enrolments section.
TEST(EnrolmentViewsParts, OnlyManagedTerminalsGetEnrolmentFamiliesAndTheyPassPromtool) {
  FleetSnapshot snapshot;
  snapshot.now = 1'800'000'000;
  TerminalView hall;
  hall.status.name = "hall";
  snapshot.terminals = {hall};
  EXPECT_EQ(MetricsText(snapshot).find("pq640_enrolment"), std::string::npos) << "no managed terminals";
  EXPECT_EQ(MetricsText(snapshot).find("pq640_people"), std::string::npos);
  EXPECT_EQ(StatusPage(snapshot).find("Enrolments"), std::string::npos);
  EXPECT_NE(StatusPage(snapshot).find("<title>pq640 fleet: 0 failing</title>"), std::string::npos);

  EnrolmentView odd;
  // A name with a quote and a backslash exercises label escaping: each becomes backslash-escaped
  // in the label below.
  odd.terminal = "gate \"2\"\\";
  odd.synced = true;
  odd.failures = 2;
  odd.refused = 5;
  // The angle brackets must reach the page escaped as HTML entities.
  odd.last_error = "table <full>";
  EnrolmentView fresh;
  fresh.terminal = "gate-9";
  // Counts of 7 users, 1 admin and 2 removed users, plus 3 open conflicts; removed admins are not
  // set and show as 0.
  snapshot.directory = DirectoryView{{odd, fresh}, {.users = 7, .admins = 1, .removed_users = 2}, 3};
  const std::string text = MetricsText(snapshot);
  const std::string label = "{terminal=\"gate \\\"2\\\"\\\\\"}";
  EXPECT_EQ(Sample(text, "pq640_enrolment_consecutive_failures" + label), 2) << text;
  EXPECT_EQ(Sample(text, "pq640_enrolment_refused_changes" + label), 5);
  // Sample returns an empty optional when the series is absent; no last-success sample is written
  // for this terminal.
  EXPECT_FALSE(Sample(text, "pq640_enrolment_last_success_timestamp_seconds" + label)) << "never synced";
  EXPECT_EQ(Sample(text, "pq640_enrolment_consecutive_failures{terminal=\"gate-9\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_enrolment_conflicts"), 3);
  EXPECT_EQ(Sample(text, "pq640_people{kind=\"user\",removed=\"false\"}"), 7);
  EXPECT_EQ(Sample(text, "pq640_people{kind=\"user\",removed=\"true\"}"), 2);
  EXPECT_EQ(Sample(text, "pq640_people{kind=\"admin\",removed=\"true\"}"), 0);
  const std::string page = StatusPage(snapshot);
  // Only the terminal with failures counts as a failing enrolment sync; gate-9, not synced yet,
  // does not.
  EXPECT_NE(page.find("<title>pq640 fleet: 0 failing, 1 enrolment sync failing</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("needing attention, 1 enrolment sync failing."), std::string::npos) << page;
  const std::string table = Section(page, "<h2>Enrolments");
  EXPECT_NE(table.find("7 users, 1 administrators, 2 removed; 3 open conflicts"), std::string::npos) << table;
  EXPECT_NE(table.find("table &lt;full&gt;"), std::string::npos) << table;
  EXPECT_NE(table.find("not synced yet"), std::string::npos) << table;
  EXPECT_EQ(table.find(">hall<"), std::string::npos) << "not managed";
  ScratchDirectory dir;
  // An empty optional means promtool could not be run, so the test is skipped; otherwise an empty
  // string means promtool found nothing wrong.
  const auto problems = PromtoolProblems(text, dir.path());
  if (!problems) GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs Debian's prometheus)";
  EXPECT_EQ(*problems, "") << text;
}

// gate-2 holds one user and is sent two; hall is collected, not managed.
void ARefusalIsServed(const std::string& store_url, int first_host, const std::string& listen) {
  // hall is collected but not managed, and gate-2 is limited to one user, so it must refuse one of
  // the two enrolments.
  ManagedGates gates(89, first_host, {"gate-1", "gate-2", "hall"}, store_url);
  gates.Manage(2, false);
  gates.LimitUsers(1, 1);
  gates.Enrol(0, EnrolledUser(1101, 1));
  gates.Enrol(0, EnrolledUser(1102, 2));
  // The run exits 1 because of gate-2's refusal, and gate-2 ends with exactly one user.
  const Finished run = gates.Collect({"run", "--once"});
  ASSERT_EQ(run.status, 1) << "gate-2 refused one: " << run.output;
  ASSERT_EQ(gates.Users(1).size(), 1u);

  CollectorProcess serve({"serve", "--listen", listen, "--config", gates.config()}, gates.scratch() + "/serve.log");
  const std::string base = "http://" + listen;
  // Waits up to 10 s for the health endpoint before reading anything, so the server is known to be
  // listening.
  ASSERT_TRUE(WaitForHttp(base + "/healthz", std::chrono::seconds(10))) << ReadFile(gates.scratch() + "/serve.log");
  const std::string text = HttpGet(base + "/metrics").body;
  // gate-2 shows one failure, one refused change and no last-success time.
  EXPECT_EQ(Sample(text, "pq640_enrolment_consecutive_failures{terminal=\"gate-2\"}"), 1) << text;
  EXPECT_EQ(Sample(text, "pq640_enrolment_refused_changes{terminal=\"gate-2\"}"), 1);
  EXPECT_FALSE(Sample(text, "pq640_enrolment_last_success_timestamp_seconds{terminal=\"gate-2\"}"));
  EXPECT_EQ(Sample(text, "pq640_enrolment_consecutive_failures{terminal=\"gate-1\"}"), 0);
  const auto synced = Sample(text, "pq640_enrolment_last_success_timestamp_seconds{terminal=\"gate-1\"}");
  ASSERT_TRUE(synced) << text;
  // gate-1's last success lies within 120 s of now, allowing for slow test machines.
  EXPECT_NEAR(*synced, static_cast<double>(std::time(nullptr)), 120);
  // hall is up in the collection metrics but gets no enrolment series.
  EXPECT_TRUE(Sample(text, "pq640_terminal_up{terminal=\"hall\"}")) << "hall is collected";
  EXPECT_EQ(text.find("pq640_enrolment_consecutive_failures{terminal=\"hall\"}"), std::string::npos)
      << "but its enrolments are not managed";
  EXPECT_EQ(Sample(text, "pq640_enrolment_conflicts"), 0);
  // The directory counts both users even though gate-2 holds only one.
  EXPECT_EQ(Sample(text, "pq640_people{kind=\"user\",removed=\"false\"}"), 2);
  EXPECT_EQ(Sample(text, "pq640_people{kind=\"admin\",removed=\"false\"}"), 0);
  // Here a missing promtool only notes on stderr that the check was not made.
  if (const auto problems = PromtoolProblems(text, gates.scratch())) {
    EXPECT_EQ(*problems, "") << text;
  } else {
    std::cerr << "promtool is not installed: /metrics was not checked by it\n";
  }

  const std::string table = Section(HttpGet(base + "/").body, "<h2>Enrolments");
  // The cells are cut from gate-2's first cell to the end of its row, so the checks cannot match
  // another terminal's row.
  const auto row = table.find("<td>gate-2</td>");
  ASSERT_NE(row, std::string::npos) << table;
  const std::string cells = table.substr(row, table.find("</tr>", row) - row);
  for (const char* expected : {"badge failing", "never", ">1<", "the terminal refused 1 of its"}) {
    EXPECT_NE(cells.find(expected), std::string::npos) << expected << " in " << cells;
  }
  EXPECT_NE(table.find("<td>gate-1</td><td><span class=\"badge ok\">"), std::string::npos) << table;
  EXPECT_EQ(table.find(">hall<"), std::string::npos) << table;

  // /api/status is status --json, enrolments included, but for what moves with the clock.
  auto from_shell = nlohmann::json::parse(gates.Collect({"status", "--json"}).output);
  auto from_http = nlohmann::json::parse(HttpGet(base + "/api/status").body);
  // lag_seconds changes between the two calls, so it is removed from both before the whole
  // documents are compared.
  for (auto* list : {&from_shell, &from_http}) {
    for (auto& entry : *list) entry.erase("lag_seconds");
  }
  EXPECT_EQ(from_http, from_shell);
  // Three entries in fleet order: gate-2 second with one refusal, hall third with no enrolments
  // key.
  ASSERT_EQ(from_http.size(), 3u) << from_http.dump();
  EXPECT_EQ(from_http[1]["enrolments"]["refused"], 1) << from_http.dump();
  EXPECT_FALSE(from_http[2].contains("enrolments"));

  // A leaver counts as removed at once, before any sync.
  ASSERT_EQ(gates.Collect({"people", "remove", "1102"}).status, 0);
  // Read without any sync in between, the counts already show one active and one removed user.
  const std::string after = HttpGet(base + "/metrics").body;
  EXPECT_EQ(Sample(after, "pq640_people{kind=\"user\",removed=\"false\"}"), 1) << after;
  EXPECT_EQ(Sample(after, "pq640_people{kind=\"user\",removed=\"true\"}"), 1);
  // The server must stop on SIGTERM within 10 s with exit status 0.
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(10)), 0) << ReadFile(gates.scratch() + "/serve.log");
}

// SQLite store, served on a listen address of its own.
TEST(EnrolmentViews, AFullTerminalsRefusalIsOnThePageInMetricsAndInApiStatus) {
  ARefusalIsServed("sqlite:att.db", 1, "127.58.89.1:9640");
}

// The same counts through PostgreSQL's SQL.
TEST(PostgresFleet, AFullTerminalsRefusalIsServedFromPostgres) {
  const auto server = ServerUrl();
  if (!server) GTEST_SKIP() << "no PostgreSQL server (scripts/pg-test-cluster provides one)";
  FreshDatabase database(*server, "enrolment_views");
  ARefusalIsServed(database.Url(), 11, "127.58.89.1:9641");
}

}  // namespace
}  // namespace pq640collect
