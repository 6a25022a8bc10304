// `serve` through a real HTTP client over loopback: every endpoint, the
// bearer token, a refused start off loopback, /metrics through promtool, and
// values that follow the store while the collector runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "collector_process.h"
#include "hr_receiver.h"
#include "http_get.h"
#include "metrics_check.h"
#include "metrics_text.h"
#include "serve_http.h"
#include "status_page.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;

// Tests the serve command and its parts: ParseListen, MetricsText and StatusPage are called
// directly on hand-built snapshots, while ServeProcess starts the binary with "serve" put before
// its arguments and sends SIGTERM when it goes out of scope. Each test that serves uses a
// different 127.58.N.1:9640 address, built by Base for URLs and by Listen for --listen. Answers
// over HTTP are checked against what the store holds: status --json output, record counts from run
// --once, and sink delivery reported by an HrReceiver. Metrics text also goes through promtool
// when it is installed, and is otherwise skipped or only warned about.
std::string Base(int group) { return "http://127.58." + std::to_string(group) + ".1:9640"; }
std::string Listen(int group) { return "127.58." + std::to_string(group) + ".1:9640"; }

TEST(ServeParts, ListenAddressesAndTheirLoopbackness) {
  const auto v4 = ParseListen("127.0.0.1:9640");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, 9640);
  EXPECT_TRUE(v4->loopback);
  EXPECT_TRUE(ParseListen("127.200.3.4:80")->loopback);
  EXPECT_FALSE(ParseListen("0.0.0.0:9640")->loopback);
  EXPECT_FALSE(ParseListen("192.168.1.201:9640")->loopback);
  EXPECT_TRUE(ParseListen("[::1]:9640")->loopback);
  EXPECT_FALSE(ParseListen("[::]:9640")->loopback);
  // Refused: no port, a host name, port 0, port 65536, a port that is not a number, no host, an
  // unclosed bracket, and an address with three parts.
  for (const char* bad : {"127.0.0.1", "localhost:9640", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:x", ":9640",
                          "[::1:9640", "1.2.3:9640"}) {
    EXPECT_FALSE(ParseListen(bad)) << bad;
  }
}

TEST(ServeParts, MetricsEscapeLabelValuesAndPassPromtool) {
  FleetSnapshot snapshot;
  snapshot.now = 1'800'000'000;
  TerminalView odd;
  odd.status.name = "gate \"A\"\\back\nline";
  odd.status.failures = 3;
  odd.status.clock_drift = -4;
  odd.attention = {"failing"};
  TerminalView fine;
  fine.status.name = "hall";
  fine.status.last_success = snapshot.now - 10;
  fine.status.io_records = 12;
  snapshot.terminals = {odd, fine};
  // 0.3 s falls in the le="0.5" bucket; counts.back() is the +Inf bucket.
  snapshot.cycles.counts[CycleBucket(0.3)] = 2;
  snapshot.cycles.counts.back() = 1;
  snapshot.cycles.seconds = 400.6;
  const std::string text = MetricsText(snapshot);
  EXPECT_NE(text.find("pq640_terminal_up{terminal=\"gate \\\"A\\\"\\\\back\\nline\"} 0\n"), std::string::npos) << text;
  EXPECT_EQ(Sample(text, "pq640_terminal_up{terminal=\"hall\"}"), 1);
  EXPECT_EQ(Sample(text, "pq640_terminal_consecutive_failures{terminal=\"hall\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_terminal_last_success_timestamp_seconds{terminal=\"hall\"}"), snapshot.now - 10);
  EXPECT_EQ(text.find("pq640_terminal_clock_drift_seconds{terminal=\"hall\"}"), std::string::npos)
      << "no drift known, no sample";
  EXPECT_EQ(Sample(text, "pq640_records_collected_total{terminal=\"hall\",log=\"io\"}"), 12);
  // Buckets are cumulative: 0 up to 0.25, then 2 from 0.5 through 300, and 3 at +Inf, which equals
  // the count.
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_bucket{le=\"0.25\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_bucket{le=\"0.5\"}"), 2);
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_bucket{le=\"300\"}"), 2);
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_bucket{le=\"+Inf\"}"), 3);
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_count"), 3);
  ScratchDirectory dir;
  const auto problems = PromtoolProblems(text, dir.path());
  // PromtoolProblems gives no value when promtool is missing, and the test is then skipped instead
  // of failed.
  if (!problems) GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs Debian's prometheus)";
  EXPECT_EQ(*problems, "") << text;
}

// Without sinks, no pq640_sink_ family and no sink section on the page; with two sinks, each gets
// its samples and a page row.
TEST(ServeParts, EachSinkGetsItsMetricsAndAPageRowAndNoSinksNoFamilies) {
  FleetSnapshot snapshot;
  snapshot.now = 1'800'000'000;
  TerminalView hall;
  hall.status.name = "hall";
  hall.status.last_success = snapshot.now - 10;
  snapshot.terminals = {hall};
  EXPECT_EQ(MetricsText(snapshot).find("pq640_sink_"), std::string::npos) << "no sinks configured";
  EXPECT_EQ(StatusPage(snapshot).find("HR sinks"), std::string::npos);

  SinkView behind;
  behind.status.sink = "erp \"main\"";
  behind.status.backlog = 42;
  // An hour before now: the age sample is 3600 and the page shows 60 min.
  behind.status.oldest_collected = snapshot.now - 3600;
  behind.status.parked = 3;
  behind.status.state.failures = 2;
  behind.status.state.last_error = "HTTP 503 <busy>";
  behind.attention = {"failing", "lagging"};
  behind.delivered = 1200;
  SinkView caught_up;
  caught_up.status.sink = "hr";
  caught_up.delivered = 7;
  snapshot.sinks = {behind, caught_up};
  const std::string text = MetricsText(snapshot);
  const std::string erp = "{sink=\"erp \\\"main\\\"\"}";
  EXPECT_EQ(Sample(text, "pq640_sink_backlog_punches" + erp), 42) << text;
  EXPECT_EQ(Sample(text, "pq640_sink_oldest_undelivered_age_seconds" + erp), 3600);
  EXPECT_EQ(Sample(text, "pq640_sink_parked_punches" + erp), 3);
  EXPECT_EQ(Sample(text, "pq640_sink_delivered_total" + erp), 1200);
  EXPECT_EQ(Sample(text, "pq640_sink_backlog_punches{sink=\"hr\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_sink_oldest_undelivered_age_seconds{sink=\"hr\"}"), 0) << "nothing waits";
  EXPECT_EQ(Sample(text, "pq640_sink_delivered_total{sink=\"hr\"}"), 7);
  EXPECT_NE(text.find("# TYPE pq640_sink_delivered_total counter\n"), std::string::npos);

  const std::string page = StatusPage(snapshot);
  const auto row = page.find("<td>erp &quot;main&quot;</td>");
  ASSERT_NE(row, std::string::npos) << page;
  const std::string cells = page.substr(row, page.find("</tr>", row) - row);
  // The sink name and the error are escaped as HTML on the page: quotes become &quot; and angle
  // brackets &lt; and &gt;.
  for (const char* expected : {"badge lagging", ">42<", ">60 min<", ">3<", ">1200<", "HTTP 503 &lt;busy&gt;"}) {
    EXPECT_NE(cells.find(expected), std::string::npos) << expected << " in " << cells;
  }
  ScratchDirectory dir;
  const auto problems = PromtoolProblems(text, dir.path());
  if (!problems) GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs Debian's prometheus)";
  EXPECT_EQ(*problems, "") << text;
}

// Because the destructor calls Stop, a test that ends at a failed ASSERT still sends SIGTERM to
// its serve process.
class ServeProcess {
 public:
  ServeProcess(const std::vector<std::string>& arguments, const std::string& dir)
      : log_(dir + "/serve.log"), process_(Arguments(arguments), log_) {}
  ~ServeProcess() { Stop(); }
  // Gives the exit status, or no value if the process has not exited within 10 s.
  std::optional<int> Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(std::chrono::seconds(10));
  }
  std::string Log() const { return ReadFile(log_); }

 private:
  static std::vector<std::string> Arguments(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "serve");
    return arguments;
  }
  // Declared before process_ so it is initialized first, because process_ is built from it in the
  // constructor.
  std::string log_;
  CollectorProcess process_;
};

// The third address has no terminal; serve runs before the store exists, then every endpoint is
// checked after one run --once.
TEST(Serve, EveryEndpointAnswersFromTheStore) {
  SimFleet fleet(70, 2, {.users = 10, .administrators = 1, .io_records = 200, .admin_records = 5});
  ScratchDirectory dir;
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0), fleet.Address(1), "127.55.70.200"}));
  // The store does not exist yet: serve starts, but is not healthy.
  ServeProcess serve({"--listen", Listen(1), "--config", config}, dir.path());
  ASSERT_TRUE(WaitForHttp(Base(1) + "/healthz", std::chrono::seconds(10))) << serve.Log();
  // A second serve on the same port is refused, not let in to share it.
  const Finished second = RunCollector({"serve", "--listen", Listen(1), "--config", config}, dir.path(),
                                       std::chrono::seconds(20));
  // Exit code 1, and the output gives the listen error from the system.
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("cannot listen on " + Listen(1) + ": Address already in use"), std::string::npos)
      << second.output;
  // Before the store exists, both /healthz and /metrics answer 503.
  EXPECT_EQ(HttpGet(Base(1) + "/healthz").status, 503);
  EXPECT_EQ(HttpGet(Base(1) + "/metrics").status, 503);

  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 1) << "t3 is dead";
  const HttpAnswer health = HttpGet(Base(1) + "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  // /api/status is status --json, word for word but for the lag, which moves with the clock.
  const Finished status = RunCollector({"status", "--json", "--config", config}, dir.path());
  const HttpAnswer api = HttpGet(Base(1) + "/api/status");
  ASSERT_EQ(api.status, 200);
  EXPECT_EQ(api.content_type, "application/json");
  auto from_shell = nlohmann::json::parse(status.output);
  auto from_http = nlohmann::json::parse(api.body);
  ASSERT_EQ(from_http.size(), 3u);
  // lag_seconds is removed from every entry of both lists, because it changes between the two
  // requests.
  for (auto* list : {&from_shell, &from_http}) {
    for (auto& entry : *list) {
      EXPECT_TRUE(entry.contains("lag_seconds"));
      entry.erase("lag_seconds");
    }
  }
  EXPECT_EQ(from_http, from_shell);

  const HttpAnswer metrics = HttpGet(Base(1) + "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.content_type, kMetricsContentType);
  const std::string& text = metrics.body;
  EXPECT_EQ(Sample(text, "pq640_terminal_up{terminal=\"t1\"}"), 1) << text;
  EXPECT_EQ(Sample(text, "pq640_terminal_up{terminal=\"t3\"}"), 0);
  // One failed cycle from the one run.
  EXPECT_EQ(Sample(text, "pq640_terminal_consecutive_failures{terminal=\"t3\"}"), 1);
  EXPECT_EQ(Sample(text, "pq640_records_collected_total{terminal=\"t2\",log=\"io\"}"), 200);
  EXPECT_EQ(Sample(text, "pq640_records_collected_total{terminal=\"t2\",log=\"admin\"}"), 5);
  EXPECT_TRUE(Sample(text, "pq640_terminal_clock_drift_seconds{terminal=\"t1\"}").has_value());
  const auto last = Sample(text, "pq640_terminal_last_success_timestamp_seconds{terminal=\"t1\"}");
  ASSERT_TRUE(last);
  EXPECT_NEAR(*last, static_cast<double>(std::time(nullptr)), 120);
  EXPECT_EQ(Sample(text, "pq640_cycle_duration_seconds_count"), 3) << "one cycle per terminal";
  // Here a missing promtool only prints a warning, so the remaining checks in this test still run.
  if (const auto problems = PromtoolProblems(text, dir.path())) {
    EXPECT_EQ(*problems, "") << text;
  } else {
    std::cerr << "promtool is not installed: /metrics was not checked by it\n";
  }

  const HttpAnswer page = HttpGet(Base(1) + "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<svg"), std::string::npos);
  EXPECT_EQ(page.body.find("src="), std::string::npos) << "the page is self-contained";
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  // The failing terminal comes first.
  const auto dead = page.body.find(">t3<"), live = page.body.find(">t1<");
  ASSERT_NE(dead, std::string::npos);
  ASSERT_NE(live, std::string::npos);
  EXPECT_LT(dead, live);
  EXPECT_EQ(HttpGet(Base(1) + "/nothing-here").status, 404);
  // Serve exits with status 0 on SIGTERM.
  EXPECT_EQ(serve.Stop(), 0) << serve.Log();
}

// Two sinks: one whose receiver takes all but one employee's punches, one
// whose receiver is not there. The numbers must be the store's.
TEST(Serve, SinkMetricsRowsAndStatusFollowDelivery) {
  // Twelve users and 120 punches; the receiver refuses every punch of user 7.
  SimFleet fleet(73, 1, {.users = 12, .io_records = 120});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "hmac-key-1");
  WriteSecret(dir.path(), "down.secret", "hmac-key-2");
  HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/hr.secret", "--refuse-employee", "EMP-7"});
  const std::string config = dir.Write(
      "c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}) +
                    "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"" + receiver.Url() +
                    "\"\nsecret_file = \"hr.secret\"\n"
                    "[[sink]]\nname = \"down\"\nkind = \"webhook\"\nurl = \"http://127.58.73.9:9/punches\"\n"
                    "secret_file = \"down.secret\"\nretry = \"0s\"\nmax_delivery_lag = \"1s\"\n");
  // Maps user 7 to EMP-7, the employee the receiver refuses.
  dir.Write("employees.csv", "user_id,employee\n7,EMP-7\n");
  ASSERT_EQ(RunCollector({"employees", "import", dir.path() + "/employees.csv", "--config", config}, dir.path()).status, 0);
  const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(run.status, 1) << "the sink without a receiver failed: " << run.output;
  std::size_t refused = 0;
  for (const RawRecord& record : fleet.Log(0, LogKind::kIo)) refused += DecodeIo(record).user_id == 7 ? 1 : 0;
  ASSERT_GT(refused, 0u);
  std::size_t accepted = 0;
  for (const auto& line : receiver.Received()) accepted += line["answer"] == 200 ? 1 : 0;
  // The receiver accepted every punch except user 7's.
  ASSERT_EQ(accepted, 120u - refused);
  // Past the down sink's max_delivery_lag (1 s, counted in whole seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  ServeProcess serve({"--listen", Listen(4), "--config", config}, dir.path());
  ASSERT_TRUE(WaitForHttp(Base(4) + "/healthz", std::chrono::seconds(10))) << serve.Log();
  const std::string text = HttpGet(Base(4) + "/metrics").body;
  EXPECT_EQ(Sample(text, "pq640_sink_delivered_total{sink=\"hr\"}"), static_cast<double>(accepted)) << text;
  // Refused punches are parked, not counted in the backlog, so hr's backlog is 0.
  EXPECT_EQ(Sample(text, "pq640_sink_parked_punches{sink=\"hr\"}"), static_cast<double>(refused));
  EXPECT_EQ(Sample(text, "pq640_sink_backlog_punches{sink=\"hr\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_sink_oldest_undelivered_age_seconds{sink=\"hr\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_sink_delivered_total{sink=\"down\"}"), 0);
  EXPECT_EQ(Sample(text, "pq640_sink_parked_punches{sink=\"down\"}"), 0);
  // None of the 120 punches reached "down".
  EXPECT_EQ(Sample(text, "pq640_sink_backlog_punches{sink=\"down\"}"), 120);
  const auto age = Sample(text, "pq640_sink_oldest_undelivered_age_seconds{sink=\"down\"}");
  ASSERT_TRUE(age);
  // At least 1 s after the 2.1 s sleep, and at most 120 s.
  EXPECT_GE(*age, 1);
  EXPECT_LE(*age, 120);
  if (const auto problems = PromtoolProblems(text, dir.path())) {
    EXPECT_EQ(*problems, "") << text;
  }

  // /api/status is status --json with its sinks, but for what moves with the clock.
  auto from_shell = nlohmann::json::parse(RunCollector({"status", "--json", "--config", config}, dir.path()).output);
  auto from_http = nlohmann::json::parse(HttpGet(Base(4) + "/api/status").body);
  // One terminal entry and two sink entries.
  ASSERT_EQ(from_http.size(), 3u) << from_http.dump();
  for (auto* list : {&from_shell, &from_http}) {
    for (auto& entry : *list) {
      entry.erase("lag_seconds");
      entry.erase("oldest_undelivered_seconds");
    }
  }
  EXPECT_EQ(from_http, from_shell);
  EXPECT_EQ(from_http[2]["sink"], "down");
  // The down sink is flagged both failing and lagging.
  EXPECT_EQ(from_http[2]["attention"], nlohmann::json({"failing", "lagging"}));

  const std::string page = HttpGet(Base(4) + "/").body;
  const auto row = page.find("<td>down</td>");
  ASSERT_NE(row, std::string::npos) << page;
  const std::string cells = page.substr(row, page.find("</tr>", row) - row);
  EXPECT_NE(cells.find("badge lagging"), std::string::npos) << cells;
  EXPECT_NE(cells.find(">120<"), std::string::npos) << cells;
  const auto hr = page.find("<td>hr</td>");
  ASSERT_NE(hr, std::string::npos);
  // The hr row shows the number of parked punches.
  EXPECT_NE(page.substr(hr, page.find("</tr>", hr) - hr).find(">" + std::to_string(refused) + "<"), std::string::npos);
}

// A token file makes every path answer 401 without the exact bearer token; listening off loopback
// without one, or with a blank one, exits 2.
TEST(Serve, ATokenFileGuardsEveryPathAndOffLoopbackOneIsRequired) {
  ScratchDirectory dir;
  const std::string config = dir.Write("c.toml", FleetConfig("sqlite:att.db", {"127.55.71.200"}));
  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 1);

  const Finished refused = RunCollector({"serve", "--listen", "0.0.0.0:9640", "--config", config}, dir.path(),
                                        std::chrono::seconds(10));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("--token-file"), std::string::npos) << refused.output;
  const std::string empty = dir.Write("empty.token", "\n");
  const Finished blank = RunCollector(
      {"serve", "--listen", Listen(2), "--token-file", empty, "--config", config}, dir.path(), std::chrono::seconds(10));
  EXPECT_EQ(blank.status, 2) << blank.output;

  // The file ends in a newline, yet the header without it is accepted below, so the trailing
  // newline is not part of the token.
  const std::string token = dir.Write("serve.token", "s3cret-token\n");
  ServeProcess serve({"--listen", Listen(2), "--token-file", token, "--config", config}, dir.path());
  ASSERT_TRUE(WaitForHttp(Base(2) + "/healthz", std::chrono::seconds(10))) << serve.Log();
  for (const char* path : {"/", "/metrics", "/api/status", "/healthz", "/nothing-here"}) {
    EXPECT_EQ(HttpGet(Base(2) + path).status, 401) << path;
    EXPECT_EQ(HttpGet(Base(2) + path, "Bearer wrong-token").status, 401) << path;
    // A prefix of the token and the right token under the Basic scheme are both refused.
    EXPECT_EQ(HttpGet(Base(2) + path, "Bearer s3cret-toke").status, 401) << path;
    EXPECT_EQ(HttpGet(Base(2) + path, "Basic s3cret-token").status, 401) << path;
    // An unknown path gives 404 only after the token is accepted; without it, it gives 401 like
    // the rest.
    EXPECT_EQ(HttpGet(Base(2) + path, "Bearer s3cret-token").status,
              std::string(path) == "/nothing-here" ? 404 : 200) << path;
  }
}

// The run and serve processes share only the store; stopping one terminal must bring its up sample
// to 0 within a couple of cycles and restarting it must bring it back to 1.
TEST(Serve, UpFollowsTheStoreWhenATerminalStops) {
  SimFleet fleet(72, 2, {.users = 10, .io_records = 50});
  ScratchDirectory dir;
  const std::string config = dir.Write(
      "c.toml", "[collector]\nretry = \"1s\"\nretry_max = \"2s\"\n" +
                    FleetConfig("sqlite:att.db", {fleet.Address(0), fleet.Address(1)}, "every = \"1s\""));
  const std::string claims = dir.path() + "/claims.log";
  CollectorProcess run({"run", "--config", config, "--claim-log", claims}, dir.path() + "/run.log");
  ServeProcess serve({"--listen", Listen(3), "--config", config}, dir.path());
  const auto up = [&](const char* terminal) {
    return Sample(HttpGet(Base(3) + "/metrics").body, "pq640_terminal_up{terminal=\"" + std::string(terminal) + "\"}");
  };
  const auto wait_for = [&](const char* terminal, double value, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (up(terminal) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(wait_for("t1", 1, std::chrono::seconds(30))) << ReadFile(dir.path() + "/run.log");
  ASSERT_TRUE(wait_for("t2", 1, std::chrono::seconds(10)));
  // Wall-clock nanoseconds since the epoch, the unit the claim spans' start times are compared in
  // below.
  const auto wall_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  fleet.Terminal(0).Stop();
  const std::int64_t stopped = wall_ns();
  ASSERT_TRUE(wait_for("t1", 0, std::chrono::seconds(30))) << ReadFile(dir.path() + "/run.log");
  const std::int64_t seen = wall_ns();
  // Within two of its cycles: counted, not timed.
  int cycles = 0;
  // The comparison adds as 0 or 1, counting t1's cycles that started between the stop and the
  // moment up was seen at 0.
  for (const auto& span : ReadClaims(claims)) cycles += span.terminal == "t1" && span.start >= stopped && span.start <= seen;
  EXPECT_LE(cycles, 2) << "t1 cycles between the stop and up turning 0";
  EXPECT_EQ(up("t2"), 1) << "the other terminal is still up";
  // The simulated terminal is restarted on its old address.
  ASSERT_TRUE(fleet.Terminal(0).StartTcp(fleet.Address(0)));
  EXPECT_TRUE(wait_for("t1", 1, std::chrono::seconds(20))) << "and up again once it is back";
  // Only the run process is signalled here; serve is stopped by ServeProcess's destructor.
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.Wait(std::chrono::seconds(30)).has_value());
}

}  // namespace
}  // namespace pq640collect
