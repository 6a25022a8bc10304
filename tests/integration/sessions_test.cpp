// Many terminals from one process: one session per thread, each against its
// own simulator on its own loopback address, reading users, a 20,000-record
// IO log and the clock round after round. Every answer must be exactly what
// the same reads return one after another, and each session must hear only
// its own terminal. Also run in the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_posix_testing.h"
#include "pq640/pq640.h"
#include "pq640sim/simulator.h"

namespace pq640::integration {
namespace {

using ResultCode = PQ640_ResultCode;

constexpr int kTerminals = 16;
constexpr std::size_t kUsers = 40;
constexpr std::size_t kIoRecords = 20000;
// The COM number redirected to a simulator's pseudo-terminal.
constexpr unsigned kComPort = 8;

// Rounds per thread; PQ640_SESSION_ROUNDS lowers it where a build runs slowly.
int Rounds() {
  const char* text = std::getenv("PQ640_SESSION_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 20;
  return rounds > 0 && rounds <= 20 ? rounds : 20;
}

std::string AddressOf(int terminal) {
  return "127.77." + std::to_string(terminal + 1) + ".1";
}

// What one round reads from one terminal.
struct Reading {
  ResultCode result = PQ640_OK;
  std::string step;
  std::vector<std::uint8_t> users;
  std::vector<std::uint8_t> io_log;
  PQ640_DateTime clock{};
};

Reading ReadTerminal(PQ640_Session* session) {
  Reading out;
  auto failed = [&](ResultCode r, const char* step) {
    out.result = r;
    out.step = step;
    return r != PQ640_OK;
  };
  std::uint32_t count = 0;
  if (failed(PQ640_SessionGetAllUserDataBounded(session, 0, &count, nullptr, PQ640_LIST_COUNT,
                                                nullptr),
             "count users")) {
    return out;
  }
  std::vector<PQ640_UserData> users(count);
  if (failed(PQ640_SessionGetAllUserDataBounded(session, count, &count, users.data(),
                                                PQ640_LIST_RECORDS, nullptr),
             "read users")) {
    return out;
  }
  out.users.resize(count * sizeof(PQ640_UserData));
  std::memcpy(out.users.data(), users.data(), out.users.size());

  const PQ640_RecordQuery all{};
  if (failed(PQ640_SessionGetIORecordNum(session, &all, &count), "count IO records")) return out;
  std::vector<PQ640_IORecord> records(count);
  if (failed(PQ640_SessionGetIORecordBounded(session, &all, count, &count, records.data(), nullptr),
             "read IO records")) {
    return out;
  }
  out.io_log.resize(count * sizeof(PQ640_IORecord));
  std::memcpy(out.io_log.data(), records.data(), out.io_log.size());

  failed(PQ640_SessionGetDateTime(session, &out.clock), "read the clock");
  return out;
}

class ManySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int t = 0; t < kTerminals; ++t) {
      pq640sim::SimulatorOptions options;
      // Each terminal's clock on a day of its own, so that an answer that
      // reached the wrong session shows.
      options.start_clock = pq640sim::DateTime{26, 11, static_cast<std::uint8_t>(t + 1), 12, 0, 0};
      options.generated = {kUsers + static_cast<std::size_t>(t), 0, kIoRecords, 0};
      sims_.push_back(std::make_unique<pq640sim::Simulator>(options));
      ASSERT_TRUE(sims_.back()->StartTcp(AddressOf(t))) << sims_.back()->LastError();

      sessions_.push_back(std::make_unique<PQ640_Session>());
      PQ640_Session* s = sessions_.back().get();
      ASSERT_EQ(PQ640_SessionInit(s, sizeof *s), PQ640_OK);
      ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(s, AddressOf(t).c_str()), PQ640_OK);
      ASSERT_EQ(PQ640_SessionSetTerminalID(s, sims_.back()->Model().TerminalId()), PQ640_OK);
      ASSERT_EQ(PQ640_SessionSetPortAndCommState(s, PQ640_LINK_TCP, 0, 2), PQ640_OK);
      ASSERT_EQ(PQ640_SessionOpenPort(s), PQ640_OK);
    }
  }

  void TearDown() override {
    for (auto& s : sessions_) EXPECT_EQ(PQ640_SessionClosePort(s.get()), PQ640_OK);
    for (auto& sim : sims_) sim->Stop();
  }

  std::vector<std::unique_ptr<pq640sim::Simulator>> sims_;
  std::vector<std::unique_ptr<PQ640_Session>> sessions_;
};

TEST_F(ManySessions, SixteenThreadsReadExactlyWhatSequentialReadsDo) {
  // One after another first: the reference.
  std::vector<Reading> reference;
  for (int t = 0; t < kTerminals; ++t) {
    reference.push_back(ReadTerminal(sessions_[t].get()));
    ASSERT_EQ(reference[t].result, PQ640_OK) << "terminal " << t << ": " << reference[t].step;
    ASSERT_EQ(reference[t].users.size(), (kUsers + t) * sizeof(PQ640_UserData));
    ASSERT_EQ(reference[t].io_log.size(), kIoRecords * sizeof(PQ640_IORecord));
    ASSERT_EQ(reference[t].clock.day, t + 1);
  }

  const int rounds = Rounds();
  std::vector<std::vector<Reading>> seen(kTerminals);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kTerminals; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kTerminals) std::this_thread::yield();  // start together
      for (int round = 0; round < rounds; ++round) {
        seen[t].push_back(ReadTerminal(sessions_[t].get()));
        if (seen[t].back().result != PQ640_OK) break;  // a failure ends this thread's rounds
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kTerminals; ++t) {
    SCOPED_TRACE("terminal " + std::to_string(t));
    ASSERT_EQ(static_cast<int>(seen[t].size()), rounds) << seen[t].back().step << " failed with "
                                                         << seen[t].back().result;
    for (const Reading& r : seen[t]) {
      ASSERT_EQ(r.result, PQ640_OK) << r.step;
      EXPECT_TRUE(r.users == reference[t].users) << "users differ";
      EXPECT_TRUE(r.io_log == reference[t].io_log) << "IO log differs";
      EXPECT_EQ(r.clock.year, 26);
      EXPECT_EQ(r.clock.month, 11);
      EXPECT_EQ(r.clock.day, t + 1) << "another terminal's clock";
    }
  }
}

TEST(SessionPorts, OneSerialPortServesOneSessionAndTheDefaultWorksBeside) {
  // The default session talks to a terminal while a session holds its
  // connection to another (a terminal serves one connection at a time).
  pq640sim::Simulator tcp_sim;
  pq640sim::Simulator other_sim;
  ASSERT_TRUE(tcp_sim.StartTcp("127.78.0.1")) << tcp_sim.LastError();
  ASSERT_TRUE(other_sim.StartTcp("127.78.0.2")) << other_sim.LastError();
  PQ640_Session beside;
  ASSERT_EQ(PQ640_SessionInit(&beside, sizeof beside), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(&beside, "127.78.0.1"), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(&beside, PQ640_LINK_TCP, 0, 2), PQ640_OK);
  ASSERT_EQ(PQ640_SessionOpenPort(&beside), PQ640_OK);
  ASSERT_EQ(PQ640_SetTerminalIPAddr("127.78.0.2"), PQ640_OK);
  ASSERT_EQ(PQ640_SetPortAndCommState(PQ640_LINK_TCP, 0, 2), PQ640_OK);
  ASSERT_EQ(PQ640_OpenPort(), PQ640_OK);
  EXPECT_EQ(PQ640_SessionCheckLink(&beside), PQ640_OK);
  EXPECT_EQ(PQ640_CheckLink(), PQ640_OK);
  EXPECT_EQ(PQ640_ClosePort(), PQ640_OK);
  EXPECT_EQ(PQ640_SessionClosePort(&beside), PQ640_OK);
  tcp_sim.Stop();
  other_sim.Stop();

  // A serial port held by one session is refused to a second, as to a
  // second process, and free again once the first closes it.
  pq640sim::Simulator serial_sim;
  const auto device = serial_sim.StartSerial();
  ASSERT_TRUE(device.has_value()) << serial_sim.LastError();
  os::testing::SetSerialDevicePath(kComPort, device->c_str());
  PQ640_Session first;
  PQ640_Session second;
  for (PQ640_Session* s : {&first, &second}) {
    ASSERT_EQ(PQ640_SessionInit(s, sizeof *s), PQ640_OK);
    ASSERT_EQ(PQ640_SessionSetPortAndCommState(s, PQ640_LINK_SERIAL, kComPort, 2), PQ640_OK);
  }
  ASSERT_EQ(PQ640_SessionOpenPort(&first), PQ640_OK);
  EXPECT_EQ(PQ640_SessionOpenPort(&second), PQ640_OPEN_FAILED);
  EXPECT_EQ(PQ640_SessionCheckLink(&first), PQ640_OK);
  EXPECT_EQ(PQ640_SessionClosePort(&first), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(&second, PQ640_LINK_SERIAL, kComPort, 2), PQ640_OK);
  EXPECT_EQ(PQ640_SessionOpenPort(&second), PQ640_OK);
  EXPECT_EQ(PQ640_SessionCheckLink(&second), PQ640_OK);
  EXPECT_EQ(PQ640_SessionClosePort(&second), PQ640_OK);
  os::testing::SetSerialDevicePath(kComPort, nullptr);
  serial_sim.Stop();
}

}  // namespace
}  // namespace pq640::integration
