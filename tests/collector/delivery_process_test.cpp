// The sinks' processes under the collector: one killed is started again, and
// a reload (SIGHUP) brings a new terminal and a new sink into delivery.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "collector_process.h"
#include "hr_receiver.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;

// A webhook sink with no terminals key reads the shared secret from hr.secret beside the config
// and retries after 1 s.
std::string Sink(const std::string& name, const std::string& url) {
  return "[[sink]]\nname = \"" + name + "\"\nkind = \"webhook\"\nurl = \"" + url +
         "\"\nsecret_file = \"hr.secret\"\nretry = \"1s\"\n";
}

void PunchTwice(SimFleet& fleet, int terminal) {
  const auto at = Shifted(fleet.Clock(terminal), -1);
  // Adds punches for users 3 and 4 at one step before the terminal's clock; they are the only new
  // records.
  fleet.Add(terminal, LogKind::kIo, {IoRecord(at, 3), IoRecord(at, 4, 1)});
}

TEST(DeliveryProcesses, AKilledSinkProcessIsStartedAgainAndDeliversOn) {
  SimFleet fleet(47, 1, {.users = 5, .io_records = 10});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver receiver(dir.path(), {});
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"1s\"") + Sink("hr", receiver.Url()));
  const std::string log = dir.path() + "/run.log";
  CollectorProcess process({"run", "--config", config}, log);
  // 10 is the fleet's io_records for the single terminal.
  ASSERT_TRUE(WaitFor([&] { return receiver.Received().size() == 10; }, std::chrono::seconds(30))) << ReadFile(log);
  const auto first = DescendantsNamed(process.pid(), "pq640 sink hr");
  ASSERT_EQ(first.size(), 1u) << "one delivery process for the one sink";
  // Only the sink's delivery process is killed, not the collector itself.
  kill(first[0], SIGKILL);

  PunchTwice(fleet, 0);
  // 12 = the first 10 + 2 new punches, which only a restarted delivery process can send.
  EXPECT_TRUE(WaitFor([&] { return receiver.Received().size() == 12; }, std::chrono::seconds(40))) << ReadFile(log);
  const auto second = DescendantsNamed(process.pid(), "pq640 sink hr");
  ASSERT_EQ(second.size(), 1u);
  // A different pid shows that a new process was started, not that the old one lived on.
  EXPECT_NE(second[0], first[0]);
  EXPECT_NE(ReadFile(log).find("sink hr: its delivery process ended (killed by signal 9); starting it again in 5 s"),
            std::string::npos)
      << ReadFile(log);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 0);
  // Checked after the collector has been reaped, so the sink's pid must already be gone.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(second[0])))
      << "the sink's process ends before the collector does";
}

TEST(DeliveryProcesses, AReloadBringsANewTerminalAndANewSinkIntoDelivery) {
  // Two simulated terminals are set up, but only the first is configured at start.
  SimFleet fleet(48, 2, {.users = 5, .io_records = 10});
  ScratchDirectory dir;
  WriteSecret(dir.path(), "hr.secret", "k");
  HrReceiver hr(dir.path(), {});
  HrReceiver payroll(dir.path(), {});
  // The sink names no terminals: it takes every configured one.
  const std::string config =
      dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0)}, "every = \"1s\"") + Sink("hr", hr.Url()));
  const std::string log = dir.path() + "/run.log";
  CollectorProcess process({"run", "--workers", "2", "--config", config}, log);
  ASSERT_TRUE(WaitFor([&] { return hr.Received().size() == 10; }, std::chrono::seconds(30))) << ReadFile(log);
  const auto before = DescendantsNamed(process.pid(), "pq640 sink hr");
  ASSERT_EQ(before.size(), 1u);

  // The config is rewritten in place, so the SIGHUP reload reads it from the same path.
  dir.Write("c.toml", FleetConfig("sqlite:att.db", {fleet.Address(0), fleet.Address(1)}, "every = \"1s\"") +
                          Sink("hr", hr.Url()) + Sink("payroll", payroll.Url()));
  process.Signal(SIGHUP);
  // hr now has two terminals (a changed sink: its process is replaced);
  // payroll is new and starts at the beginning of the store.
  EXPECT_TRUE(WaitFor([&] { return hr.Received().size() == 20 && payroll.Received().size() == 20; },
                      std::chrono::seconds(40)))
      << hr.Received().size() << " and " << payroll.Received().size() << "\n" << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("reload: 2 sinks, 1 ended, 2 started"), std::string::npos) << ReadFile(log);
  const auto after = DescendantsNamed(process.pid(), "pq640 sink hr");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  // "pq640 sink payroll" is cut to 15 characters: "pq640 sink payr".
  EXPECT_EQ(DescendantsNamed(process.pid(), "pq640 sink payr").size(), 1u) << "named within 15 characters";

  // New punches on the added terminal reach both, each once.
  PunchTwice(fleet, 1);
  // Both sinks take the two new punches: 20 + 2 = 22 each.
  EXPECT_TRUE(WaitFor([&] { return hr.Received().size() == 22 && payroll.Received().size() == 22; },
                      std::chrono::seconds(40)))
      << hr.Received().size() << " and " << payroll.Received().size() << "\n" << ReadFile(log);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace pq640collect
