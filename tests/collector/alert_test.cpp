// Alerts: once per change, not again after a restart, delivered at least
// once, and a failing command never stops collection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "alert_plan.h"
#include "collector_process.h"
#include "config_file.h"
#include "hr_receiver.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;
using std::chrono::seconds;

// Keeps only steps that carry an event, as "kind subject"; steps that merely write a row, such as
// a failure still waiting for its time, leave no entry.
std::vector<std::string> Kinds(const std::vector<AlertStep>& steps) {
  std::vector<std::string> kinds;
  for (const auto& step : steps) {
    if (step.event) kinds.push_back(step.event->kind + " " + step.event->subject);
  }
  return kinds;
}

// Applies the steps as the watcher does once every event is delivered.
void Apply(std::vector<AlertRow>& rows, const std::vector<AlertStep>& steps) {
  // A step's row replaces any row with the same subject and condition, or is simply deleted when
  // the step removes; erasing first keeps one row per pair.
  for (const auto& step : steps) {
    std::erase_if(rows, [&](const AlertRow& row) {
      return row.subject == step.row.subject && row.condition == step.row.condition;
    });
    if (!step.remove) rows.push_back(step.row);
  }
}

TEST(AlertParts, EachChangeIsAnnouncedOnceAndFailingOnlyAfterItsTime) {
  std::vector<AlertRow> rows;
  const Observed failing{"terminal:t1", "failing", "connecting failed"};
  const Observed drift{"terminal:t2", "drift", "the clock is 400 s off"};
  auto step = [&](const std::vector<Observed>& observed, std::int64_t now) {
    const auto steps = PlanAlerts(observed, rows, now, seconds(60));
    Apply(rows, steps);
    return Kinds(steps);
  };
  using Events = std::vector<std::string>;
  // At 1000 the drift is announced at once while the failure is only recorded; 1059 is 59 s later,
  // short of 60, and 1060 reaches it.
  EXPECT_EQ(step({failing, drift}, 1000), Events{"drift terminal:t2"}) << "failing waits for `after`";
  EXPECT_EQ(step({failing, drift}, 1059), Events{});
  EXPECT_EQ(step({failing, drift}, 1060), Events{"failing terminal:t1"});
  EXPECT_EQ(step({failing, drift}, 1100), Events{}) << "once per change";
  // The failure is no longer observed, which ends its row with a recovered event.
  EXPECT_EQ(step({drift}, 1110), Events{"recovered terminal:t1"});
  EXPECT_EQ(step({}, 1120), Events{}) << "drift ending is no event";
  // Both rows are gone: the drift's ending removed its row without an event.
  EXPECT_TRUE(rows.empty());
  // A failure shorter than `after` is never heard of.
  EXPECT_EQ(step({failing}, 2000), Events{});
  EXPECT_EQ(step({}, 2030), Events{});
  // The gap at 2030 deleted the row, so the failure first seen again at 2040 needs until 2100 for
  // its 60 s.
  EXPECT_EQ(step({failing}, 2040), Events{}) << "the time counts afresh";
  EXPECT_EQ(step({failing}, 2099), Events{});
  EXPECT_EQ(step({failing}, 2100), Events{"failing terminal:t1"});
  // A clock jump, and another one later (other words), are two changes.
  EXPECT_EQ(step({failing, {"terminal:t1", "clock", "jumped back 3600 s"}}, 2200), Events{"clock terminal:t1"});
  // Same condition with the same words stays silent; the different words at 2220 count as a new
  // change.
  EXPECT_EQ(step({failing, {"terminal:t1", "clock", "jumped back 3600 s"}}, 2210), Events{});
  EXPECT_EQ(step({failing, {"terminal:t1", "clock", "jumped ahead 7200 s"}}, 2220), Events{"clock terminal:t1"});
  // A sink's backlog begins and ends.
  EXPECT_EQ(step({failing, {"sink:hr", "backlog", "oldest 2 h"}}, 2300), Events{"backlog sink:hr"});
  EXPECT_EQ(step({failing}, 2310), Events{"backlog_recovered sink:hr"});
}

TEST(AlertParts, ASinkIsABacklogOnlyPastItsMaxDeliveryLag) {
  CollectorConfig config;
  SinkConfig hr;
  hr.name = "hr";
  hr.max_delivery_lag = seconds(900);
  SinkConfig erp = hr;
  erp.name = "erp";
  config.sinks = {hr, erp};
  SinkStatus waiting;
  waiting.sink = "hr";
  waiting.backlog = 40;
  // Forty punches wait, the oldest collected at 10 000, against a 900 s lag.
  waiting.oldest_collected = 10'000;
  SinkStatus failing_but_current;  // a failed request alone is no backlog
  failing_but_current.sink = "erp";
  failing_but_current.state.failures = 3;
  // At 10 900 the age is exactly 900 s, which is not beyond the lag; one second later it is, and
  // the erp sink, with failures but no backlog, never appears.
  EXPECT_TRUE(ObserveSinks({waiting, failing_but_current}, config, 10'900).empty()) << "900 s is not beyond 900 s";
  const auto observed = ObserveSinks({waiting, failing_but_current}, config, 10'901);
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].subject, "sink:hr");
  EXPECT_EQ(observed[0].condition, "backlog");
  EXPECT_NE(observed[0].detail.find("40 punches wait, the oldest for 901 s"), std::string::npos) << observed[0].detail;

  // Through the plan: one backlog at once (no `after` for sinks), one recovery when it is caught up.
  std::vector<AlertRow> rows;
  // Though `after` is 300 s here, the sink's backlog is announced in the very step it is first
  // seen.
  auto steps = PlanAlerts(observed, rows, 10'901, seconds(300));
  EXPECT_EQ(Kinds(steps), std::vector<std::string>{"backlog sink:hr"});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].event->message.rfind("sink hr: 40 punches wait", 0), 0u) << steps[0].event->message;
  Apply(rows, steps);
  // Still behind at 11 000, but the row already exists, so no event is planned.
  EXPECT_TRUE(Kinds(PlanAlerts(ObserveSinks({waiting}, config, 11'000), rows, 11'000, seconds(300))).empty());
  SinkStatus delivered = waiting;
  delivered.backlog = 0;
  delivered.oldest_collected.reset();
  steps = PlanAlerts(ObserveSinks({delivered}, config, 11'010), rows, 11'010, seconds(300));
  EXPECT_EQ(Kinds(steps), std::vector<std::string>{"backlog_recovered sink:hr"});
}

TEST(AlertParts, ConfigNeedsACommandOrAWebhookAndAnHttpUrl) {
  const std::string terminal = "[store]\nurl = \"sqlite:a.db\"\n[[terminal]]\nname = \"t\"\ntcp = \"127.0.0.9\"\n";
  // A command alone is enough, with `after` read from text such as 90s.
  const auto config = ParseConfig(terminal + "[alert]\ncommand = \"/bin/true\"\nafter = \"90s\"\n", "c.toml");
  ASSERT_TRUE(config.alert);
  EXPECT_EQ(config.alert->command, "/bin/true");
  EXPECT_EQ(config.alert->after, seconds(90));
  // A webhook alone is also enough, and `after` then defaults to 300 s.
  EXPECT_EQ(ParseConfig(terminal + "[alert]\nwebhook = \"http://127.0.0.1:9000/a\"\n", "c.toml").alert->after,
            seconds(300));
  EXPECT_FALSE(ParseConfig(terminal, "c.toml").alert);
  // Each fails on its own ground: only `after` with neither command nor webhook, a non-http
  // webhook, an unreadable duration, an unknown key.
  for (const char* bad : {"[alert]\nafter = \"5m\"\n", "[alert]\nwebhook = \"ftp://x/\"\n",
                          "[alert]\ncommand = \"x\"\nafter = \"soon\"\n", "[alert]\ncommand = \"x\"\nsend = 1\n"}) {
    EXPECT_THROW(ParseConfig(terminal + bad, "c.toml"), ConfigError) << bad;
  }
  // Read like every other table: a misspelt key is named with its line and a suggestion.
  try {
    ParseConfig(terminal + "[alert]\ncommand = \"x\"\nater = \"5m\"\n", "c.toml");
    ADD_FAILURE() << "a misspelt key was taken";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("c.toml:8: alert.ater: unknown key"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("after"), std::string::npos) << error.what();
  }
}

// Records the webhook's POSTs, on loopback.
class WebhookPeer {
 public:
  // Binds the fixed port 9000 on the given address, so tests running together must each pass their
  // own loopback host.
  explicit WebhookPeer(const std::string& host) {
    // Runs on the server thread, hence the lock around the shared list; each body must be JSON.
    server_.Post("/alerts", [this](const httplib::Request& request, httplib::Response&) {
      const std::lock_guard lock(mutex_);
      bodies_.push_back(nlohmann::json::parse(request.body));
    });
    // Binding before the thread starts lets a taken address fail here, in the constructor, instead
    // of unseen inside the thread.
    if (!server_.bind_to_port(host, 9000)) throw std::runtime_error("cannot listen on " + host + ":9000");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop makes listen_after_bind return, so the join that follows can finish.
  ~WebhookPeer() {
    server_.stop();
    thread_.join();
  }
  std::vector<nlohmann::json> Bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::vector<nlohmann::json> bodies_;
  std::thread thread_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The simulated clocks stand in March whatever the host's date: a generous
// max_drift keeps drift alerts out of the tests about failing. Each test has
// a webhook host of its own: ctest may run them at the same time.
std::string AlertConfigText(const std::string& address, const std::string& command, const std::string& webhook_host) {
  // One-second retries and polls with a 2 s `after` make a failing alert due within a few seconds
  // of the terminal stopping.
  return "[collector]\nretry = \"1s\"\nretry_max = \"1s\"\n[alert]\ncommand = \"" + command +
         "\"\nwebhook = \"http://" + webhook_host + ":9000/alerts\"\nafter = \"2s\"\n" +
         FleetConfig("sqlite:att.db", {address}, "every = \"1s\"\nmax_drift = \"400d\"");
}

TEST(Alerts, AStoppedTerminalGivesOneFailingThenOneRecoveredAndARestartNothing) {
  SimFleet fleet(74, 1, {.users = 10, .io_records = 20});
  ScratchDirectory dir;
  WebhookPeer webhook("127.58.74.1");
  const std::string events = dir.path() + "/events.txt";
  const std::string script = dir.Write(
      "alert.sh", "echo \"$PQ640_ALERT_KIND $PQ640_ALERT_TERMINAL|$PQ640_ALERT_MESSAGE\" >> " + events + "\n");
  const std::string config = dir.Write("c.toml", AlertConfigText(fleet.Address(0), "sh " + script, "127.58.74.1"));
  const auto kinds = [&] {
    std::vector<std::string> kinds;
    // The script writes kind and terminal before the bar, so this keeps lines like "failing t1".
    for (const auto& line : Lines(events)) kinds.push_back(line.substr(0, line.find('|')));
    return kinds;
  };
  using Kinds = std::vector<std::string>;
  const auto store = [&] { return OpenStore("sqlite:" + dir.path() + "/att.db", StoreAccess::kReadOnly); };
  // Yields -1 until the store can be read and its first row has a success, so the wait below holds
  // off until one collection has run with no failures.
  const auto failures = [&] {
    try {
      const auto rows = store()->Status();
      return rows.empty() || !rows[0].last_success ? -1 : rows[0].failures;
    } catch (const StoreError&) {
      return -1;
    }
  };

  auto run = std::make_unique<CollectorProcess>(std::vector<std::string>{"run", "--config", config},
                                                dir.path() + "/run.log");
  ASSERT_TRUE(WaitFor([&] { return failures() == 0; }, seconds(30))) << ReadFile(dir.path() + "/run.log");
  // Stopping the terminal makes collection fail; after 2 s the script gets its first line.
  fleet.Terminal(0).Stop();
  ASSERT_TRUE(WaitFor([&] { return !kinds().empty(); }, seconds(30))) << ReadFile(dir.path() + "/run.log");
  EXPECT_EQ(kinds(), Kinds{"failing t1"});
  EXPECT_NE(ReadFile(events).find("connecting failed"), std::string::npos) << "the message says why";

  // A restart while it still fails: nothing again.
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->Wait(seconds(30)).has_value());
  run = std::make_unique<CollectorProcess>(std::vector<std::string>{"run", "--config", config}, dir.path() + "/run.log");
  std::this_thread::sleep_for(seconds(4));  // two alert checks and several failed cycles
  // The new process must not repeat the failing event: what was announced survives the restart.
  EXPECT_EQ(kinds(), Kinds{"failing t1"}) << ReadFile(dir.path() + "/run.log");

  // Serving again on the same address lets collection succeed, which must give exactly one
  // recovered event.
  ASSERT_TRUE(fleet.Terminal(0).StartTcp(fleet.Address(0)));
  ASSERT_TRUE(WaitFor([&] { return kinds().size() >= 2; }, seconds(30))) << ReadFile(dir.path() + "/run.log");
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(kinds(), (Kinds{"failing t1", "recovered t1"}));
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->Wait(seconds(30)).has_value());

  const auto bodies = webhook.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["kind"], "failing");
  EXPECT_EQ(bodies[0]["terminal"], "t1");
  EXPECT_EQ(bodies[1]["kind"], "recovered");
  // The webhook and the command carry the same message: the text after the bar in the script's
  // second line.
  EXPECT_EQ(bodies[1]["message"], Lines(events)[1].substr(Lines(events)[1].find('|') + 1));
}

TEST(Alerts, AFailingCommandIsLoggedAndTriedAgainWhileCollectionGoesOn) {
  SimFleet fleet(75, 1, {.users = 10, .io_records = 20});
  ScratchDirectory dir;
  WebhookPeer webhook("127.58.75.1");
  const std::string events = dir.path() + "/events.txt";
  const std::string tries = dir.path() + "/tries.txt";
  // Fails the first two times, then takes the event.
  const std::string script = dir.Write(
      "alert.sh", "echo try >> " + tries + "\n[ $(wc -l < " + tries + ") -gt 2 ] || exit 7\necho \"$PQ640_ALERT_KIND\" >> " +
                      events + "\n");
  // Adds a terminal named dead beside t1; the single failing event the test expects comes while t1
  // keeps being collected.
  const std::string config = dir.Write(
      "c.toml", AlertConfigText(fleet.Address(0), "sh " + script, "127.58.75.1") +
                    "[[terminal]]\nname = \"dead\"\ntcp = \"127.55.75.200\"\nevery = \"1s\"\n");
  CollectorProcess run({"run", "--config", config}, dir.path() + "/run.log");
  // Waits for the third try, the first the script lets through.
  ASSERT_TRUE(WaitFor([&] { return !Lines(events).empty(); }, seconds(40))) << ReadFile(dir.path() + "/run.log");
  // Meanwhile the live terminal is still collected: a punch added now arrives.
  const auto clock = fleet.Clock(0);
  // A punch stamped one second before the simulated clock, added while the command keeps failing.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(clock, -1), 77)});
  const auto held = [&] {
    const auto store = OpenStore("sqlite:" + dir.path() + "/att.db", StoreAccess::kReadOnly);
    // Collected means the store's io punches for t1 equal the simulated terminal's log, in any
    // order.
    return Sorted(DatabaseLogs(*store, LogKind::kIo)["t1"]) == Sorted(fleet.Log(0, LogKind::kIo));
  };
  EXPECT_TRUE(WaitFor(held, seconds(20)));
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.Wait(seconds(30)).has_value());
  EXPECT_EQ(Lines(events), std::vector<std::string>{"failing"});
  // Two failed tries and the one that succeeded: the event was retried, and not sent again after
  // it got through.
  EXPECT_EQ(Lines(tries).size(), 3u);
  EXPECT_NE(ReadFile(dir.path() + "/run.log").find("exit status 7"), std::string::npos);
  // The webhook took it at each of the three tries: at least once, not exactly once.
  EXPECT_EQ(webhook.Bodies().size(), 3u);
}

// With --once the alerts are looked at after the delivery, so each run is
// one look: a backlog beyond max_delivery_lag is announced once, and once
// more when a receiver took it.
TEST(Alerts, ASinkBehindItsLagGivesOneBacklogThenOneRecoveredOnceDelivered) {
  SimFleet fleet(76, 1, {.users = 5, .io_records = 20});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "hmac-key-1");
  const std::string events = dir.path() + "/events.txt";
  // For a sink event the terminal part comes out empty, so lines read like "backlog hr".
  const std::string script =
      dir.Write("alert.sh", "echo \"$PQ640_ALERT_KIND $PQ640_ALERT_SINK$PQ640_ALERT_TERMINAL\" >> " + events + "\n");
  const auto config_for = [&](const std::string& url) {
    return dir.Write("c.toml", "[alert]\ncommand = \"sh " + script + "\"\n" +
                                   FleetConfig("sqlite:att.db", {fleet.Address(0)}, "max_drift = \"400d\"") +
                                   "[[sink]]\nname = \"hr\"\nkind = \"webhook\"\nurl = \"" + url +
                                   "\"\nsecret_file = \"hr.secret\"\nretry = \"0s\"\nmax_delivery_lag = \"1s\"\n");
  };
  std::string config = config_for("http://127.58.76.9:9/punches");  // nothing listens there
  // Delivery to that URL fails, so the run exits 1, yet the punches are too fresh to be behind.
  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 1);
  EXPECT_TRUE(Lines(events).empty()) << "the punches were only just collected";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // beyond 1 s, in whole seconds
  const Finished behind = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(behind.status, 1);
  // More than 1 s later the oldest punch is beyond max_delivery_lag, so this run announces the
  // backlog.
  EXPECT_EQ(Lines(events), std::vector<std::string>{"backlog hr"}) << behind.output;
  ASSERT_EQ(RunCollector({"run", "--once", "--config", config}, dir.path()).status, 1);
  // A third run still behind plans no event, as the backlog row persists between runs.
  EXPECT_EQ(Lines(events), std::vector<std::string>{"backlog hr"}) << "announced once";

  HrReceiver receiver(dir.path(), {"--secret-file", dir.path() + "/hr.secret"});
  config = config_for(receiver.Url());
  // Pointing the sink at a live receiver delivers the backlog and the run succeeds.
  const Finished delivered = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(delivered.status, 0) << delivered.output;
  // All 20 simulated io records arrive, and this same run reports the backlog's end.
  EXPECT_EQ(receiver.Received().size(), 20u);
  EXPECT_EQ(Lines(events), (std::vector<std::string>{"backlog hr", "backlog_recovered hr"}));
}

}  // namespace
}  // namespace pq640collect
