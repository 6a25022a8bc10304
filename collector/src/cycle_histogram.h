// How long sync cycles take, as a histogram kept in the store: one row per
// bucket, so every worker and every collector sharing the store adds to the
// same counts and `serve` reads them without talking to the collectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fleet_sql.h"

namespace pq640collect {

// Upper bounds in seconds; one more bucket (+Inf) holds the rest. From a
// quick cycle with nothing new to a slow serial line reading a full log.
inline constexpr std::array<double, 11> kCycleBucketBounds = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

struct CycleHistogram {
  std::array<std::int64_t, kCycleBucketBounds.size() + 1> counts{};  // per bucket, not cumulative
  double seconds = 0;                                                 // the sum of all durations
};

std::size_t CycleBucket(double seconds);
void AddCycle(SqlSession& session, double seconds);
CycleHistogram ReadCycleHistogram(SqlSession& session);

// Adds one cycle on the worker's own store connection. Never throws: a
// histogram that misses a cycle must not fail the cycle.
void RecordCycleDuration(class Store& store, double seconds);

}  // namespace pq640collect
