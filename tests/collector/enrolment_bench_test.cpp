// Figures for the enrolment sync, not pass/fail checks (disabled; run with
// --gtest_also_run_disabled_tests --gtest_filter=EnrolmentBench.*): 2,000
// users with two templates each brought from one terminal to nine empty
// ones, then an idle sync of the ten in step, against reading each
// terminal's user list once and against a run --once without enrolments;
// one worker and ten.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "collector_process.h"
#include "enrolment_link.h"
#include "enrolment_record.h"
#include "sim_fleet.h"

namespace pq640collect {
namespace {

using namespace testing;

constexpr int kTerminals = 10;
constexpr std::uint32_t kUsers = 2000;

double Seconds(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

double TimedRun(const std::string& config, const std::string& scratch, int workers) {
  const auto start = std::chrono::steady_clock::now();
  const Finished run = RunCollector({"run", "--once", "--workers", std::to_string(workers), "--config", config}, scratch,
                                    std::chrono::seconds(580));
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
  return seconds;
}

TEST(EnrolmentBench, DISABLED_TwoThousandUsersToTenTerminalsThenIdle) {
  SimFleet fleet(85, kTerminals, {});
  pq640sim::StoredRecords seeded;
  for (std::uint32_t id = 1; id <= kUsers; ++id) seeded.users[id] = WireOf(EnrolledUser(id, static_cast<int>(id)));
  fleet.Terminal(0).Model().SetStoredRecords(seeded);
  ScratchDirectory dir;
  std::vector<std::string> addresses;
  for (int i = 0; i < fleet.size(); ++i) addresses.push_back(fleet.Address(i));
  const std::string plain = dir.Write("plain.toml", FleetConfig("sqlite:plain.db", addresses));
  const std::string managed = dir.Write("managed.toml", FleetConfig("sqlite:att.db", addresses, "enrolments = \"managed\""));

  const double logs_only = TimedRun(plain, dir.path(), 1);
  const double logs_only_parallel = TimedRun(plain, dir.path(), kTerminals);
  const double fill = TimedRun(managed, dir.path(), 1);
  for (int i = 0; i < kTerminals; ++i) {
    EXPECT_EQ(fleet.Terminal(i).Snapshot().stored.users.size(), kUsers) << "t" << i + 1;
  }
  const double idle = TimedRun(managed, dir.path(), 1);
  const double idle_parallel = TimedRun(managed, dir.path(), kTerminals);

  // The baseline: each user list read once as a host reads it, a count and
  // then the records into an array of that size.
  const auto start = std::chrono::steady_clock::now();
  const CollectorConfig config = ParseConfig(ReadFile(managed), managed);
  for (const TerminalConfig& terminal : config.terminals) {
    TerminalLink link(terminal, config.max_read_records);
    std::uint32_t count = 0;
    ASSERT_EQ(PQ640_SessionGetAllUserDataBounded(link.session(), 0, &count, nullptr, PQ640_LIST_COUNT, nullptr), 0);
    std::vector<PQ640_UserData> users(count);
    ASSERT_EQ(PQ640_SessionGetAllUserDataBounded(link.session(), count, &count, users.data(), PQ640_LIST_RECORDS,
                                                 nullptr),
              0);
    EXPECT_EQ(count, kUsers);
  }
  const double read_once = Seconds(std::chrono::steady_clock::now() - start);

  std::printf("run --once without enrolments (10 terminals), 1 worker:    %6.1f s\n", logs_only);
  std::printf("run --once without enrolments (10 terminals), 10 workers:  %6.1f s\n", logs_only_parallel);
  std::printf("run --once bringing %u users to 9 empty terminals, 1 worker: %6.1f s\n", kUsers, fill);
  std::printf("run --once with the 10 terminals in step, 1 worker:         %6.1f s\n", idle);
  std::printf("run --once with the 10 terminals in step, 10 workers:       %6.1f s\n", idle_parallel);
  std::printf("reading each terminal's user list once (count, then read):  %6.1f s\n", read_once);
}

}  // namespace
}  // namespace pq640collect
