// SIGKILL during enrolment syncs: the collector is killed five times at
// seeded random moments while it brings 2,000 users to four more terminals.
// After every kill no terminal holds a record that is neither in the
// directory's source nor its own; after one more run every terminal holds
// everyone, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <random>
#include <thread>

#include "collector_process.h"
#include "enrolment_record.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;

std::vector<std::uint8_t> Record(std::uint32_t id) { return WireOf(EnrolledUser(id, static_cast<int>(id))); }

TEST(EnrolmentCrash, SigkillDuringASyncOfTwoThousandUsersLosesNothing) {
  SimFleet fleet(86, 5, {});
  pq640sim::StoredRecords first, third;
  pq640sim::RecordTable everyone;
  for (std::uint32_t id = 1; id <= 2000; ++id) first.users[id] = everyone[id] = Record(id);
  for (std::uint32_t id = 5001; id <= 5005; ++id) third.users[id] = everyone[id] = Record(id);  // its own people
  fleet.Terminal(0).Model().SetStoredRecords(first);
  fleet.Terminal(2).Model().SetStoredRecords(third);
  ScratchDirectory dir;
  std::vector<std::string> addresses;
  for (int i = 0; i < fleet.size(); ++i) addresses.push_back(fleet.Address(i));
  const std::string config = dir.Write("c.toml", FleetConfig("sqlite:att.db", addresses, "enrolments = \"managed\""));

  const auto check_nothing_foreign = [&](const std::string& when) {
    for (int i = 0; i < fleet.size(); ++i) {
      for (const auto& [id, record] : fleet.Terminal(i).Snapshot().stored.users) {
        const auto known = everyone.find(id);
        ASSERT_TRUE(known != everyone.end() && known->second == record) << "t" << i + 1 << " user " << id << " " << when;
      }
    }
  };
  std::mt19937 random(29);
  std::uniform_int_distribution<int> moment(500, 8000);
  for (int kill = 0; kill < 5; ++kill) {
    CollectorProcess process({"run", "--config", config}, dir.path() + "/run.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    process.Signal(SIGKILL);
    ASSERT_TRUE(process.Wait(std::chrono::seconds(10)).has_value());
    check_nothing_foreign("after kill " + std::to_string(kill + 1));
  }

  const Finished run = RunCollector({"run", "--once", "--config", config}, dir.path());
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 3000);
  for (int i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet.Terminal(i).Snapshot().stored.users, everyone) << "t" << i + 1;
  }
}

}  // namespace
}  // namespace pq640collect
