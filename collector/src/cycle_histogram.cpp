/*
 * Keeps sync cycle durations as a bucketed histogram in the store's cycle_durations table.
 * CycleBucket maps a duration to a bucket index, and AddCycle upserts that bucket's count and the
 * running sum of seconds. ReadCycleHistogram folds the rows back into fixed-size counts.
 * RecordCycleDuration wraps AddCycle so that a store error is logged rather than thrown.
 */
#include "cycle_histogram.h"

#include <algorithm>

#include "log_line.h"
#include "store.h"

namespace pq640collect {

std::size_t CycleBucket(double seconds) {
  // lower_bound finds the first bound not below seconds, so bounds are inclusive: 0.25 lands in
  // bucket 1, 0.26 in bucket 2, a negative in bucket 0, and anything above 300 at index 11, the
  // +Inf bucket.
  return static_cast<std::size_t>(std::lower_bound(kCycleBucketBounds.begin(), kCycleBucketBounds.end(), seconds) -
                                  kCycleBucketBounds.begin());
}

void AddCycle(SqlSession& session, double seconds) {
  // The first cycle in a bucket inserts the row, and later ones add to it. The sum takes seconds
  // clamped at zero, while the bucket uses the raw value.
  session.Exec(
      "INSERT INTO cycle_durations (bucket, cycles, seconds) VALUES ($1, 1, $2) ON CONFLICT (bucket) DO UPDATE "
      "SET cycles = cycle_durations.cycles + 1, seconds = cycle_durations.seconds + excluded.seconds",
      {std::to_string(CycleBucket(seconds)), std::to_string(std::max(0.0, seconds))});
}

CycleHistogram ReadCycleHistogram(SqlSession& session) {
  CycleHistogram histogram;
  for (const SqlRow& row : session.Rows("SELECT bucket, cycles, seconds FROM cycle_durations")) {
    const std::int64_t bucket = IntegerCell(row.at(0), -1);
    // A bucket that is null (read as -1) or outside the array is skipped rather than indexed.
    if (bucket < 0 || bucket >= static_cast<std::int64_t>(histogram.counts.size())) continue;
    histogram.counts[static_cast<std::size_t>(bucket)] += IntegerCell(row.at(1));
    histogram.seconds += row.at(2) ? std::stod(*row.at(2)) : 0.0;
  }
  return histogram;
}

void RecordCycleDuration(Store& store, double seconds) {
  try {
    AddCycle(store.Sql(), seconds);
  } catch (const std::exception& error) {
    LogLine(LogLevel::kError, std::string("cycle duration not recorded: ") + error.what());
  }
}

}  // namespace pq640collect
