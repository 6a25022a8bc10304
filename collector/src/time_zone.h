// Terminal clocks show local time. With a configured zone the collector also
// stores UTC and compares the clock with the host's time in that zone. The
// zones come from the system's tz database through the date/tz library, which
// never touches the process's TZ: any number of threads convert at once.
#pragma once

#include <pq640/pq640.h>

#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace pq640collect {

bool TimeZoneExists(const std::string& zone);

// The host's clock now as a wall-clock value in `zone`, or in the host's own
// zone when none is given.
PQ640_DateTime HostNow(const std::optional<std::string>& zone);

// Converts local wall-clock values of one zone to UTC. The zone is looked up
// once; an instance belongs to one thread at a time (one per cycle).
class UtcConverter {
 public:
  explicit UtcConverter(std::string zone);
  ~UtcConverter();
  UtcConverter(const UtcConverter&) = delete;
  UtcConverter& operator=(const UtcConverter&) = delete;
  // An ambiguous hour (clocks going back) takes the earlier offset, i.e. the
  // one in force before the change; so does a skipped hour (clocks going
  // forward), as a clock not yet moved on would show it.
  PQ640_DateTime ToUtc(const PQ640_DateTime& local);
  // True in the repeated hour when clocks go back: the local time names two
  // instants, and ToUtc chose the earlier.
  bool Ambiguous(const PQ640_DateTime& local);

 private:
  const date::time_zone* zone_;
};

}  // namespace pq640collect
