// Time-zone conversion from many threads at once: every thread must get its
// own zone's answer, the skipped and the repeated hour included.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "record_layout.h"
#include "time_zone.h"

namespace pq640collect {
namespace {

struct Punch {
  PQ640_DateTime local;
  const char* utc;
  bool ambiguous;
};

struct Zone {
  const char* name;
  std::vector<Punch> punches;
};

// Berlin: forward 02:00 -> 03:00 on 29 March 2026, back 03:00 -> 02:00 on 25
// October. Sydney (southern hemisphere, summer in January): back 03:00 ->
// 02:00 on 5 April 2026, forward 02:00 -> 03:00 on 4 October. A skipped
// local time takes the offset before the change, a repeated one the earlier
// instant.
const std::array<Zone, 2> kZones{{
    {"Europe/Berlin",
     {{{26, 1, 15, 12, 0, 0}, "2026-01-15 11:00:00", false},
      {{26, 3, 29, 1, 59, 59}, "2026-03-29 00:59:59", false},
      {{26, 3, 29, 2, 30, 0}, "2026-03-29 01:30:00", false},  // skipped
      {{26, 3, 29, 3, 0, 0}, "2026-03-29 01:00:00", false},
      {{26, 10, 25, 1, 59, 59}, "2026-10-24 23:59:59", false},
      {{26, 10, 25, 2, 0, 0}, "2026-10-25 00:00:00", true},  // repeated
      {{26, 10, 25, 2, 59, 59}, "2026-10-25 00:59:59", true},
      {{26, 10, 25, 3, 0, 0}, "2026-10-25 02:00:00", false},
      {{26, 7, 15, 23, 30, 0}, "2026-07-15 21:30:00", false}}},
    {"Australia/Sydney",
     {{{26, 1, 15, 12, 0, 0}, "2026-01-15 01:00:00", false},
      {{26, 4, 5, 1, 59, 59}, "2026-04-04 14:59:59", false},
      {{26, 4, 5, 2, 30, 0}, "2026-04-04 15:30:00", true},  // repeated
      {{26, 4, 5, 3, 0, 0}, "2026-04-04 17:00:00", false},
      {{26, 10, 4, 1, 59, 59}, "2026-10-03 15:59:59", false},
      {{26, 10, 4, 2, 30, 0}, "2026-10-03 16:30:00", false},  // skipped
      {{26, 10, 4, 3, 0, 0}, "2026-10-03 16:00:00", false},
      {{26, 1, 1, 0, 0, 0}, "2025-12-31 13:00:00", false}}},
}};

TEST(TimeZone, TwoZonesFromManyThreadsGiveExactResults) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::atomic<int> converted{0};
  std::vector<std::string> first_wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Zone& zone = kZones[t % kZones.size()];
      for (int round = 0; round < kRounds; ++round) {
        // A fresh converter now and then: looking a zone up races too.
        UtcConverter converter(zone.name);
        for (const Punch& punch : zone.punches) {
          const std::string utc = TimeText(converter.ToUtc(punch.local));
          const bool ambiguous = converter.Ambiguous(punch.local);
          if (utc != punch.utc || ambiguous != punch.ambiguous) {
            if (wrong.fetch_add(1) == 0) {
              first_wrong[t] = std::string(zone.name) + " " + TimeText(punch.local) + " -> " + utc +
                               (ambiguous ? " (ambiguous)" : "") + ", expected " + punch.utc;
            }
          }
          converted.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string detail;
  for (const auto& text : first_wrong) detail += text;
  EXPECT_EQ(wrong.load(), 0) << detail;
  EXPECT_EQ(converted.load(), kThreads / 2 * kRounds * static_cast<int>(kZones[0].punches.size() + kZones[1].punches.size()));
}

TEST(TimeZone, HostNowInAZoneFromManyThreads) {
  // Fixed offsets, so the expected difference never depends on the date.
  constexpr int kThreads = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const char* zone = t % 2 == 0 ? "Etc/GMT-3" : "Asia/Kolkata";  // UTC+3, UTC+5:30
      const std::int64_t offset = t % 2 == 0 ? 3 * 3600 : 5 * 3600 + 1800;
      for (int round = 0; round < 200; ++round) {
        const std::int64_t utc = WallSeconds(HostNow(std::string("UTC")));
        const std::int64_t local = WallSeconds(HostNow(std::string(zone)));
        // The two readings may straddle a second (or a slow scheduler's few).
        if (local - utc < offset || local - utc > offset + 2) wrong.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TimeZone, UnknownZonesAreRefusedWithoutTouchingTheFileSystem) {
  EXPECT_FALSE(TimeZoneExists(""));
  EXPECT_FALSE(TimeZoneExists("/etc/passwd"));
  EXPECT_FALSE(TimeZoneExists("Mars/Olympus"));
  EXPECT_TRUE(TimeZoneExists("America/New_York"));
  EXPECT_THROW(UtcConverter("Mars/Olympus"), std::runtime_error);
}

}  // namespace
}  // namespace pq640collect
