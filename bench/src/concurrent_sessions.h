// N sessions at once: each on its own thread, reading the same IO log from its
// own simulator in this process, each simulator on its own loopback address.
// The whole batch's wall time is compared with one session reading alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paired_runs.h"
#include "pq640/pq640.h"
#include "pq640sim/simulator.h"

namespace pq640bench {

inline constexpr std::size_t kSessionLogRecords = 20000;
inline constexpr int kMostSessions = 64;

// Where session i's simulator listens: 127.88.1.1, 127.88.1.2, ...
std::string SessionAddress(int index);

class SessionFleet {
 public:
  // `count` simulators, each holding the first kSessionLogRecords of `log`,
  // and a session pointed at each. Nothing (with a reason) when one fails.
  static std::unique_ptr<SessionFleet> Start(int count, const std::vector<PQ640_IORecord>& log,
                                             std::string* error);
  ~SessionFleet();
  SessionFleet(const SessionFleet&) = delete;
  SessionFleet& operator=(const SessionFleet&) = delete;

  // The first `count` sessions read the whole log at once, one thread each,
  // after every thread has started: the sample is the batch's wall time (from
  // releasing the threads to the last one's return) and the most allocations
  // in any one call. The ports are opened first and closed after (untimed),
  // so each call connects without the reconnect pause, as the single-call
  // rows do; every thread's records are checked against the log afterwards.
  Side Batch(int count);

 private:
  SessionFleet() = default;
  std::optional<Sample> RunBatch(int count, std::string* error);

  const PQ640_IORecord* expected_ = nullptr;
  std::vector<std::unique_ptr<pq640sim::Simulator>> simulators_;
  std::unique_ptr<PQ640_Session[]> sessions_;  // 16 KB each: on the heap, never moved
  std::vector<std::vector<PQ640_IORecord>> outputs_;
};

}  // namespace pq640bench

namespace pq640bench {

// The concurrent-sessions table: for N = 1, 4, 16 and 64, the batch of N
// against a batch of one, `runs` pairs each. False (with a reason) when a run
// failed; `most_allocations` gets the most heap allocations in any call.
bool PrintConcurrentSessions(const std::vector<PQ640_IORecord>& log, int runs, bool verbose,
                             std::uint64_t* most_allocations, std::string* error);

}  // namespace pq640bench
