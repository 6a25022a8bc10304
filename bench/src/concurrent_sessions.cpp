/*
 * Runs many library sessions at once, each against its own in-process simulator on its own
 * loopback address, and times the whole batch. Start builds the fleet once: one simulator, one
 * configured session and one output buffer per slot. Batch wraps RunBatch as a Side, so the paired
 * runner can time a batch of N against a batch of one. Each RunBatch opens its ports, releases one
 * thread per session together, closes the ports, then checks every buffer against the log.
 * PrintConcurrentSessions builds a fleet of kMostSessions and prints one table row per batch size.
 */
#include "concurrent_sessions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

#include "allocation_counter.h"
#include "report.h"
#include "scenario_data.h"
#include "simulator_terminal.h"
#include "stopwatch.h"
#include "wire_frames.h"

namespace pq640bench {

std::string SessionAddress(int index) {
  return "127.88." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

std::unique_ptr<SessionFleet> SessionFleet::Start(int count, const std::vector<PQ640_IORecord>& log,
                                                  std::string* error) {
  // Every simulator serves the first kSessionLogRecords of the log, and each session's read is
  // compared with those same records, so a shorter log is refused before anything starts.
  if (log.size() < kSessionLogRecords) {
    *error = "the data set holds fewer IO records than a session reads";
    return nullptr;
  }
  std::unique_ptr<SessionFleet> fleet(new SessionFleet);
  // Only a pointer to the start of the caller's log is kept, so the vector must outlive the fleet:
  // every batch compares against it.
  fleet->expected_ = log.data();
  const std::span<const PQ640_IORecord> records(log.data(), kSessionLogRecords);
  // The sessions live in one heap array sized once here; their addresses go to the library and
  // must stay put, so the array is never resized.
  fleet->sessions_ = std::make_unique<PQ640_Session[]>(static_cast<std::size_t>(count));
  fleet->outputs_.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string address = SessionAddress(i);
    auto simulator = StartSimulator(address, {}, records, error);
    // On failure the half-built fleet is destroyed on return, taking the simulators started so far
    // with it; no port has been opened yet.
    if (!simulator) return nullptr;
    fleet->simulators_.push_back(std::move(simulator));
    PQ640_Session* session = &fleet->sessions_[static_cast<std::size_t>(i)];
    // The loopback address before anything else: the default one is never in force.
    if (PQ640_SessionInit(session, sizeof(PQ640_Session)) != PQ640_OK ||
        PQ640_SessionSetTerminalIPAddr(session, address.c_str()) != PQ640_OK ||
        PQ640_SessionSetPortAndCommState(session, PQ640_LINK_TCP, 0, 2) != PQ640_OK ||
        PQ640_SessionSetTerminalID(session, kTerminalId) != PQ640_OK) {
      *error = "cannot set up the session for " + address;
      return nullptr;
    }
    // Each buffer holds one whole log, the most that a session's bounded read is allowed to write.
    fleet->outputs_[static_cast<std::size_t>(i)].resize(kSessionLogRecords);
  }
  return fleet;
}

// Every batch closes what it opened, so no session is open when its storage goes.
SessionFleet::~SessionFleet() = default;

Side SessionFleet::Batch(int count) {
  return [this, count](std::string* error) { return RunBatch(count, error); };
}

std::optional<Sample> SessionFleet::RunBatch(int count, std::string* error) {
  // Each close balances its own session's open: a batch leaves every port
  // closed, and the next one opens afresh, so each call connects.
  const auto n = static_cast<std::size_t>(count);
  // Counts the ports opened so far, so close_all closes exactly those, both after a failed open
  // and after the run.
  std::size_t opened = 0;
  const auto close_all = [&] {
    for (std::size_t i = 0; i < opened; ++i) PQ640_SessionClosePort(&sessions_[i]);
  };
  for (; opened < n; ++opened) {
    if (PQ640_SessionOpenPort(&sessions_[opened]) != PQ640_OK) {
      *error = "cannot open the port to " + SessionAddress(static_cast<int>(opened));
      close_all();
      return std::nullopt;
    }
    // Zeroing the buffer first means records left by an earlier batch cannot pass the comparison
    // below if this read falls short.
    std::fill(outputs_[opened].begin(), outputs_[opened].end(), PQ640_IORecord{});
  }
  std::vector<PQ640_ResultCode> codes(n, PQ640_OK);
  std::vector<std::uint32_t> counts(n, 0);
  std::vector<std::uint64_t> allocations(n, 0);
  std::latch started(count);
  std::latch go(1);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      // The query is built before the thread reports in, so its cost stays out of the timed span.
      const PQ640_RecordQuery all = AllRecordsQuery();
      started.count_down();
      go.wait();
      // The counter is set up after the release and read straight after the call, so it brackets
      // only the library call.
      const CountedAllocations counted;
      codes[i] = PQ640_SessionGetIORecordBounded(&sessions_[i], &all, kSessionLogRecords, &counts[i],
                                                 outputs_[i].data(), nullptr);
      allocations[i] = counted.Count();
    });
  }
  // The clock starts only once every thread is waiting on the go latch, so thread start-up is not
  // timed; it stops after the last join.
  started.wait();
  const Stopwatch stopwatch;
  go.count_down();
  for (std::thread& thread : threads) thread.join();
  const Elapsed elapsed = stopwatch.Read();
  // The ports close after the clock has stopped, so closing is not timed.
  close_all();

  for (std::size_t i = 0; i < n; ++i) {
    const std::string who = "session " + std::to_string(i) + " of " + std::to_string(count) + " (" +
                            SessionAddress(static_cast<int>(i)) + ")";
    // The first failing session in index order ends the batch, with a message naming it.
    if (codes[i] != PQ640_OK) {
      *error = who + ": library returned " + std::to_string(codes[i]);
      return std::nullopt;
    }
    if (counts[i] != kSessionLogRecords ||
        std::memcmp(outputs_[i].data(), expected_, kSessionLogRecords * sizeof(PQ640_IORecord)) != 0) {
      *error = who + ": read " + std::to_string(counts[i]) + " records, not the simulator's log";
      return std::nullopt;
    }
  }
  // The sample keeps the largest allocation count of any single session's call, not their sum.
  return Sample{elapsed.wall_seconds, 0, *std::max_element(allocations.begin(), allocations.end())};
}

}  // namespace pq640bench

namespace pq640bench {

bool PrintConcurrentSessions(const std::vector<PQ640_IORecord>& log, int runs, bool verbose,
                             std::uint64_t* most_allocations, std::string* error) {
  // One fleet of kMostSessions serves every row; smaller batches use its first sessions.
  const auto fleet = SessionFleet::Start(kMostSessions, log, error);
  if (!fleet) return false;
  std::printf("\nConcurrent sessions: N sessions, each on its own thread reading %zu IO records "
              "(PQ640_SessionGetIORecordBounded) from its own simulator (in process, %s to %s), the whole "
              "batch's wall time against one session alone; %d pairs each, medians, %u hardware threads "
              "(informational).\n\n",
              kSessionLogRecords, SessionAddress(0).c_str(), SessionAddress(kMostSessions - 1).c_str(), runs,
              std::thread::hardware_concurrency());
  std::printf("| Sessions | Batch | One alone | Ratio (median of pairs) | Ratio / N | Heap allocations |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  for (const int count : {1, 4, 16, kMostSessions}) {
    // Each pair times a batch of count against one session alone, so median_a is the batch and
    // median_b the single read.
    const auto result = RunPaired(fleet->Batch(count), fleet->Batch(1), runs, error);
    if (!result) return false;
    if (verbose) {
      std::fprintf(stderr, "%d concurrent sessions: ratios", count);
      for (double ratio : result->ratios) std::fprintf(stderr, " %.3f", ratio);
      std::fprintf(stderr, "\n");
    }
    // Ratio / N divides the median ratio by the session count: a ratio of 8.0 for 16 sessions
    // shows as 0.500.
    std::printf("| %d | %s | %s | %s | %s | %llu |\n", count, Milliseconds(result->median_a).c_str(),
                Milliseconds(result->median_b).c_str(), Ratio(result->median_ratio).c_str(),
                Ratio(result->median_ratio / count).c_str(),
                static_cast<unsigned long long>(result->max_allocations));
    // Flushed per row, so each row shows as soon as it has been measured.
    std::fflush(stdout);
    *most_allocations = std::max(*most_allocations, result->max_allocations);
  }
  return true;
}

}  // namespace pq640bench
