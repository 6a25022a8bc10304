#include "time_zone.h"

#include <date/tz.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "record_layout.h"

namespace pq640collect {
namespace {

using std::chrono::seconds;

// Terminal clock values count from 2000-01-01 00:00:00 (WallSeconds).
constexpr date::local_days kTerminalEpoch{date::year{2000} / 1 / 1};

date::local_seconds Local(const PQ640_DateTime& time) { return kTerminalEpoch + seconds{WallSeconds(time)}; }

PQ640_DateTime FromLocal(date::local_seconds time) { return FromWallSeconds((time - kTerminalEpoch).count()); }

PQ640_DateTime FromSys(date::sys_seconds time) { return FromLocal(date::local_seconds{time.time_since_epoch()}); }

// Looked up in the tz database the library reads once per process; null
// when the zone is unknown.
const date::time_zone* Find(const std::string& zone) {
  try {
    return date::locate_zone(zone);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace

bool TimeZoneExists(const std::string& zone) { return !zone.empty() && Find(zone) != nullptr; }

PQ640_DateTime HostNow(const std::optional<std::string>& zone) {
  const auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  if (zone) {
    const date::time_zone* found = Find(*zone);
    if (found == nullptr) throw std::runtime_error("unknown time zone \"" + *zone + "\"");
    return FromLocal(found->to_local(now));
  }
  // The host's own zone as the C library sees it: localtime_r reads TZ and
  // /etc/localtime but never changes them.
  const std::time_t seconds_now = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&seconds_now, &tm);
  return PQ640_DateTime{static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
                        static_cast<std::uint8_t>(tm.tm_mday),       static_cast<std::uint8_t>(tm.tm_hour),
                        static_cast<std::uint8_t>(tm.tm_min),        static_cast<std::uint8_t>(tm.tm_sec)};
}

UtcConverter::UtcConverter(std::string zone) : zone_(Find(zone)) {
  // The configuration checked the name; a database changed since is a
  // failed cycle, not a wrong UTC time.
  if (zone_ == nullptr) throw std::runtime_error("unknown time zone \"" + zone + "\"");
}

UtcConverter::~UtcConverter() = default;

PQ640_DateTime UtcConverter::ToUtc(const PQ640_DateTime& local) {
  // For a repeated or a skipped local time, `first` is the offset in force
  // before the change; otherwise the only one.
  const date::local_seconds time = Local(local);
  const date::local_info info = zone_->get_info(time);
  return FromSys(date::sys_seconds{time.time_since_epoch() - info.first.offset});
}

bool UtcConverter::Ambiguous(const PQ640_DateTime& local) {
  return zone_->get_info(Local(local)).result == date::local_info::ambiguous;
}

}  // namespace pq640collect
