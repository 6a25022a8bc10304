// Sessions through the DLL: two threads, each on its own session, against two
// native simulators at once (with_simulator.sh starts one on each address of
// PQ640_TEST_ADDRESSES, seeded with users and an IO log). What each thread
// reads must be what its session read alone, and a session already running a
// call must refuse a second one (-106) without disturbing the first.
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulator_link.h"

namespace pq640::windows_test {
namespace {

using Clock = std::chrono::steady_clock;

// Every wait on the other thread is bounded by this.
constexpr auto kHandOffLimit = std::chrono::seconds(60);
constexpr int kRounds = 3;

std::vector<std::string> Addresses() {
  std::vector<std::string> addresses;
  std::stringstream list(Environment("PQ640_TEST_ADDRESSES"));
  for (std::string address; std::getline(list, address, ',');) addresses.push_back(address);
  return addresses;
}

// What a host reads from one terminal: every user, the whole IO log and the
// clock, each array sized from the terminal's count answer.
struct Reading {
  PQ640_ResultCode code = PQ640_OK;  // the first failure, with what failed in `step`
  std::string step;
  std::vector<PQ640_UserData> users;
  std::vector<PQ640_IORecord> log;
  PQ640_DateTime clock{};
  Clock::time_point clock_read_at;
};

bool Failed(Reading& reading, const char* step, PQ640_ResultCode code) {
  if (code == PQ640_OK) return false;
  reading.code = code;
  reading.step = step;
  return true;
}

Reading Read(PQ640_Session* session, PQ640_ProgressCallback log_callback = nullptr) {
  Reading r;
  std::uint32_t count = 0;
  if (Failed(r, "user count", PQ640_SessionGetAllUserData(session, &count, nullptr, PQ640_LIST_COUNT, nullptr))) {
    return r;
  }
  r.users.resize(count);
  if (Failed(r, "users", PQ640_SessionGetAllUserDataBounded(session, count, &count, r.users.data(),
                                                            PQ640_LIST_RECORDS, nullptr))) {
    return r;
  }
  r.users.resize(count);
  PQ640_RecordQuery all{};  // kind 0: every record
  if (Failed(r, "log count", PQ640_SessionGetIORecordNum(session, &all, &count))) return r;
  r.log.resize(count);
  if (Failed(r, "log", PQ640_SessionGetIORecordBounded(session, &all, count, &count, r.log.data(),
                                                      log_callback))) {
    return r;
  }
  r.log.resize(count);
  Failed(r, "clock", PQ640_SessionGetDateTime(session, &r.clock));
  r.clock_read_at = Clock::now();
  return r;
}

long long Seconds(const PQ640_DateTime& t) {
  using namespace std::chrono;
  const sys_days date = year_month_day{year{2000 + t.year}, month{t.month}, day{t.day}};
  return date.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

// The same users and log byte for byte; the clock where the terminal's clock,
// read alone, has run to since (a second either way for the reads' rounding).
void ExpectSame(const Reading& alone, const Reading& now, const std::string& what) {
  ASSERT_EQ(now.code, PQ640_OK) << what << ": " << now.step;
  ASSERT_EQ(now.users.size(), alone.users.size()) << what;
  EXPECT_EQ(std::memcmp(now.users.data(), alone.users.data(), alone.users.size() * sizeof(PQ640_UserData)), 0)
      << what << ": users";
  ASSERT_EQ(now.log.size(), alone.log.size()) << what;
  EXPECT_EQ(std::memcmp(now.log.data(), alone.log.data(), alone.log.size() * sizeof(PQ640_IORecord)), 0)
      << what << ": IO log";
  const long long run = std::chrono::duration_cast<std::chrono::seconds>(now.clock_read_at - alone.clock_read_at).count();
  const long long moved = Seconds(now.clock) - Seconds(alone.clock);
  EXPECT_GE(moved, run - 2) << what << ": clock";
  EXPECT_LE(moved, run + 2) << what << ": clock";
}

// Waits, bounded, until `flag` is set.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto end = Clock::now() + kHandOffLimit;
  while (!flag.load()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TwoSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    const SimulatorLink link = LinkFromEnvironment();
    addresses_ = Addresses();
    ASSERT_EQ(addresses_.size(), 2u) << "PQ640_TEST_ADDRESSES lists two simulators";
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(addresses_[i].rfind("127.", 0), 0u) << "only loopback addresses: " << addresses_[i];
      PQ640_Session& s = sessions_[i];
      ASSERT_EQ(PQ640_SessionInit(&s, sizeof s), PQ640_OK);
      // The address first, so that the default one is never in force.
      ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(&s, addresses_[i].c_str()), PQ640_OK);
      ASSERT_EQ(PQ640_SessionSetTerminalID(&s, link.terminal_id), PQ640_OK);
      ASSERT_EQ(PQ640_SessionSetPortAndCommState(&s, PQ640_LINK_TCP, 0, 2), PQ640_OK);
      ASSERT_EQ(PQ640_SessionOpenPort(&s), PQ640_OK);
    }
    // Tell the two terminals apart, so that an answer from the wrong one shows.
    const PQ640_DateTime clocks[2] = {{26, 3, 1, 8, 0, 0}, {27, 7, 15, 20, 30, 0}};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(PQ640_SessionSetDateTime(&sessions_[i], &clocks[i]), PQ640_OK);
      PQ640_UserData marker{};
      marker.id = 900000u + static_cast<std::uint32_t>(i);
      std::memcpy(marker.info, i == 0 ? "terminal-A" : "terminal-B", 10);
      ASSERT_EQ(PQ640_SessionAddUserData(&sessions_[i], &marker), PQ640_OK);
    }
  }
  void TearDown() override {
    for (PQ640_Session& s : sessions_) (void)PQ640_SessionClosePort(&s);
  }

  std::vector<std::string> addresses_;
  PQ640_Session sessions_[2];
};

TEST_F(TwoSessions, TwoThreadsReadWhatEachSessionReadsAlone) {
  Reading alone[2] = {Read(&sessions_[0]), Read(&sessions_[1])};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(alone[i].code, PQ640_OK) << "alone " << i << ": " << alone[i].step;
    ASSERT_GT(alone[i].users.size(), 1u) << "the simulators are seeded with users";
    ASSERT_GE(alone[i].log.size(), 20000u) << "the simulators are seeded with an IO log";
  }
  const bool same_users = alone[0].users.size() == alone[1].users.size() &&
                          std::memcmp(alone[0].users.data(), alone[1].users.data(),
                                      alone[0].users.size() * sizeof(PQ640_UserData)) == 0;
  EXPECT_FALSE(same_users) << "each terminal holds its own marker user";
  EXPECT_NE(alone[0].clock.year, alone[1].clock.year);

  for (int round = 0; round < kRounds; ++round) {
    Reading together[2];
    std::atomic<int> ready{0};
    auto reader = [&](int i) {
      // Both start together (bounded: a thread that never comes is a failure below).
      ready.fetch_add(1);
      const auto end = Clock::now() + kHandOffLimit;
      while (ready.load() < 2 && Clock::now() < end) std::this_thread::yield();
      together[i] = Read(&sessions_[i]);
    };
    std::thread a(reader, 0);
    std::thread b(reader, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
      ExpectSame(alone[i], together[i], "round " + std::to_string(round) + ", session " + std::to_string(i));
    }
  }
}

// The callback has no context argument: the test's state is reached through
// this, set before the call that runs the callback.
struct BusyProbe {
  PQ640_Session* busy = nullptr;   // the session whose transfer runs the callback
  PQ640_Session* other = nullptr;  // the other session, idle
  std::atomic<bool> asked{false};  // the callback asks the helper thread to call
  std::atomic<bool> answered{false};
  std::atomic<int> calls{0};
  PQ640_ResultCode same_session_in_callback = 0;
  PQ640_ResultCode other_session_in_callback = 0;
  PQ640_ResultCode from_thread_busy = 0;   // the helper thread, on the busy session
  PQ640_ResultCode from_thread_other = 0;  // the helper thread, on the other session
  PQ640_DateTime other_clock{};
  bool helper_in_time = false;
};
BusyProbe* g_probe = nullptr;

void PQ640_CALL ProbeOnProgress(std::uint32_t, std::uint32_t) {
  BusyProbe& p = *g_probe;
  if (p.calls.fetch_add(1) != 100) return;  // once, well inside the transfer
  p.same_session_in_callback = PQ640_SessionCheckLink(p.busy);
  p.other_session_in_callback = PQ640_SessionGetDateTime(p.other, &p.other_clock);
  p.asked = true;
  p.helper_in_time = WaitFor(p.answered);
}

TEST_F(TwoSessions, ASecondCallOnABusySessionIsRefusedAndTheOtherSessionRuns) {
  const Reading alone = Read(&sessions_[0]);
  ASSERT_EQ(alone.code, PQ640_OK) << alone.step;

  BusyProbe probe;
  probe.busy = &sessions_[0];
  probe.other = &sessions_[1];
  g_probe = &probe;
  std::thread helper([&] {
    if (!WaitFor(probe.asked)) return;
    probe.from_thread_busy = PQ640_SessionCheckLink(probe.busy);
    PQ640_DateTime clock{};
    probe.from_thread_other = PQ640_SessionGetDateTime(probe.other, &clock);
    probe.answered = true;
  });
  const Reading during = Read(&sessions_[0], &ProbeOnProgress);
  helper.join();
  g_probe = nullptr;

  EXPECT_GT(probe.calls.load(), 100);
  EXPECT_EQ(probe.same_session_in_callback, PQ640_SESSION_BUSY) << "from the session's own callback";
  EXPECT_EQ(probe.from_thread_busy, PQ640_SESSION_BUSY) << "from another thread";
  EXPECT_EQ(probe.other_session_in_callback, PQ640_OK) << "another session, from inside the callback";
  EXPECT_EQ(probe.other_clock.year, 27) << "the other terminal's clock";
  EXPECT_TRUE(probe.helper_in_time) << "a call on another session waited for the busy one";
  EXPECT_EQ(probe.from_thread_other, PQ640_OK);
  // The refused calls sent nothing: the transfer they interrupted is intact.
  ExpectSame(alone, during, "the transfer the refused calls arrived in");
  EXPECT_EQ(PQ640_SessionCheckLink(&sessions_[0]), PQ640_OK) << "free again once the call has returned";
}

BusyProbe* g_default_probe = nullptr;

void PQ640_CALL DefaultOnProgress(std::uint32_t, std::uint32_t) {
  BusyProbe& p = *g_default_probe;
  if (p.calls.fetch_add(1) != 0) return;
  p.same_session_in_callback = PQ640_CheckLink();
  p.other_session_in_callback = PQ640_SessionCheckLink(p.other);
}

// The originals' default session knows it is busy too. The simulator serves
// one connection at a time, so the first session lets go of it first.
TEST_F(TwoSessions, TheDefaultSessionRefusesASecondCallToo) {
  ASSERT_EQ(PQ640_SessionClosePort(&sessions_[0]), PQ640_OK);
  ASSERT_EQ(PQ640_SetTerminalIPAddr(addresses_[0].c_str()), PQ640_OK);
  ASSERT_EQ(PQ640_SetTerminalID(LinkFromEnvironment().terminal_id), PQ640_OK);
  ASSERT_EQ(PQ640_SetPortAndCommState(PQ640_LINK_TCP, 0, 2), PQ640_OK);
  ASSERT_EQ(PQ640_OpenPort(), PQ640_OK);
  BusyProbe probe;
  probe.other = &sessions_[1];
  g_default_probe = &probe;
  PQ640_RecordQuery all{};
  std::uint32_t count = 0;
  ASSERT_EQ(PQ640_GetIORecordNum(&all, &count), PQ640_OK);
  std::vector<PQ640_IORecord> log(count);
  EXPECT_EQ(PQ640_GetIORecordBounded(&all, count, &count, log.data(), &DefaultOnProgress), PQ640_OK);
  g_default_probe = nullptr;
  EXPECT_EQ(PQ640_ClosePort(), PQ640_OK);
  EXPECT_EQ(probe.same_session_in_callback, PQ640_SESSION_BUSY);
  EXPECT_EQ(probe.other_session_in_callback, PQ640_OK);
}

// Each session's close balances that session's own start of the socket
// layer only: a session closed twice, or closed without ever being opened,
// must not stop the layer under another session's open connection.
TEST_F(TwoSessions, ExtraClosesOfOneSessionLeaveTheOtherConnected) {
  ASSERT_EQ(PQ640_SessionCheckLink(&sessions_[1]), PQ640_OK);
  PQ640_Session never_opened;
  ASSERT_EQ(PQ640_SessionInit(&never_opened, sizeof never_opened), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(&never_opened, "127.0.0.1"), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(&never_opened, PQ640_LINK_TCP, 0, 2), PQ640_OK);
  (void)PQ640_SessionClosePort(&never_opened);
  EXPECT_EQ(PQ640_SessionClosePort(&sessions_[0]), PQ640_OK);
  (void)PQ640_SessionClosePort(&sessions_[0]);
  EXPECT_EQ(PQ640_SessionCheckLink(&sessions_[1]), PQ640_OK) << "on the connection it had";
  PQ640_DateTime clock{};
  EXPECT_EQ(PQ640_SessionGetDateTime(&sessions_[1], &clock), PQ640_OK);
  EXPECT_EQ(clock.year, 27);
}

TEST(SessionArguments, NullAndShortStorageAreRefused) {
  EXPECT_EQ(sizeof(PQ640_Session), static_cast<std::size_t>(PQ640_SESSION_SIZE));
  EXPECT_EQ(PQ640_SessionInit(nullptr, sizeof(PQ640_Session)), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(PQ640_SessionCheckLink(nullptr), PQ640_INVALID_ARGUMENT);
  PQ640_Session session;
  std::memset(&session, 0x5A, sizeof session);
  EXPECT_EQ(PQ640_SessionInit(&session, 16), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(session.opaque[0], 0x5A) << "nothing written";
  EXPECT_EQ(PQ640_SessionCheckLink(&session), PQ640_INVALID_ARGUMENT) << "never initialised";
}

}  // namespace
}  // namespace pq640::windows_test
