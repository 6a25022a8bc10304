/*
 * Reads the parts of a raw terminal record: its leading date-time and its little-endian fields at
 * fixed offsets. It also builds range queries from a default or configured template. Times convert
 * between PQ640_DateTime, seconds counted from the start of the year 2000 (WallSeconds and its
 * inverse FromWallSeconds), and "YYYY-MM-DD hh:mm:ss" text. DuplicateIndexes numbers repeated
 * identical records so that copies can be told apart.
 */
#include "record_layout.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace pq640collect {
namespace {

// Terminal clock values count from here (WallSeconds).
constexpr date::sys_days kTerminalEpoch{date::year{2000} / 1 / 1};

// Little-endian 32-bit read of raw[at] through raw[at+3], so the record must hold those four
// bytes.
std::uint32_t Le32(const RawRecord& raw, std::size_t at) {
  return static_cast<std::uint32_t>(raw[at]) | static_cast<std::uint32_t>(raw[at + 1]) << 8 |
         static_cast<std::uint32_t>(raw[at + 2]) << 16 | static_cast<std::uint32_t>(raw[at + 3]) << 24;
}

}  // namespace

std::int64_t WallSeconds(const PQ640_DateTime& time) {
  // A day past the month's end (a terminal's nonsense) counts on into the
  // next month, as the civil-date arithmetic does for any day 1..31.
  const date::sys_days day{date::year{2000 + time.year} / date::month{time.month} / date::day{time.day}};
  const std::chrono::seconds in_day = std::chrono::hours{time.hour} + std::chrono::minutes{time.minute} +
                                      std::chrono::seconds{time.second};
  // Example: year 0, month 1, day 2 at 01:00:00 is one day plus one hour, so 86400 + 3600 = 90000.
  return (day - kTerminalEpoch + in_day).count();
}

PQ640_DateTime FromWallSeconds(std::int64_t seconds) {
  const date::sys_seconds instant = kTerminalEpoch + std::chrono::seconds{seconds};
  // floor rounds toward the earlier day, so a negative count still gives the right day and a
  // non-negative time of day.
  const date::sys_days day = date::floor<date::days>(instant);
  const date::year_month_day civil{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{instant - day};
  PQ640_DateTime time{};
  // The 8-bit year holds 2000 through 2255; other years wrap modulo 256.
  time.year = static_cast<std::uint8_t>(static_cast<int>(civil.year()) - 2000);
  time.month = static_cast<std::uint8_t>(static_cast<unsigned>(civil.month()));
  time.day = static_cast<std::uint8_t>(static_cast<unsigned>(civil.day()));
  time.hour = static_cast<std::uint8_t>(clock.hours().count());
  time.minute = static_cast<std::uint8_t>(clock.minutes().count());
  time.second = static_cast<std::uint8_t>(clock.seconds().count());
  return time;
}

PQ640_DateTime RecordTime(const RawRecord& raw) {
  PQ640_DateTime time;
  // The record's first sizeof(PQ640_DateTime) bytes are its time, copied byte for byte.
  std::memcpy(&time, raw.data(), sizeof time);
  return time;
}

std::string HexDigits(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // Writes the high nibble first, in lowercase, two digits per byte; an empty span gives an
    // empty string.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string TimeText(const PQ640_DateTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

std::optional<PQ640_DateTime> ParseTimeText(std::string_view text, bool end_of_day) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string copy(text);
  // The exact length checks plus the trailing %c reject any extra character, because a matched %c
  // would push the count past 3 or 6. A bare date means midnight, or 23:59:59 when end_of_day asks
  // for the inclusive end.
  if (copy.size() == 10 && std::sscanf(copy.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3) {
    if (end_of_day) {
      hour = 23;
      minute = 59;
      second = 59;
    }
  } else if (copy.size() != 19 || std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month,
                                              &day, &hour, &minute, &second, &tail) != 6) {
    return std::nullopt;
  }
  if (year < 2000 || year > 2099) return std::nullopt;
  PQ640_DateTime time{static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(day),         static_cast<std::uint8_t>(hour),
                      static_cast<std::uint8_t>(minute),      static_cast<std::uint8_t>(second)};
  // These bounds are checked on the ints, not on the narrowed copies. PQ640_IsValidDateTime then
  // judges the assembled time.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 ||
      !PQ640_IsValidDateTime(&time)) {
    return std::nullopt;
  }
  return time;
}

IoFields DecodeIo(const RawRecord& raw) {
  // IO layout: a 32-bit value at offset 6, single bytes at 10 and 11, and a 32-bit value at 12.
  return IoFields{Le32(raw, 6), raw[10], raw[11], Le32(raw, 12)};
}

AdminFields DecodeAdmin(const RawRecord& raw) {
  // Administrator layout: a 32-bit value at offset 6, one byte at 10, and a 32-bit value at the
  // unaligned offset 11.
  return AdminFields{Le32(raw, 6), raw[10], Le32(raw, 11)};
}

PQ640_RecordQuery RangeQuery(const std::optional<QueryTemplate>& custom, const PQ640_DateTime& from,
                             const PQ640_DateTime& to) {
  PQ640_RecordQuery query{};
  QueryTemplate layout;
  layout.bytes[0] = 1;  // kind: time range
  // A custom template replaces the whole default, its first byte included. The from and to times
  // are then written at that template's offsets.
  if (custom) layout = *custom;
  std::memcpy(query.bytes, layout.bytes.data(), sizeof query.bytes);
  std::memcpy(query.bytes + layout.from_offset, &from, sizeof from);
  std::memcpy(query.bytes + layout.to_offset, &to, sizeof to);
  return query;
}

std::vector<std::uint32_t> DuplicateIndexes(std::span<const RawRecord> records) {
  struct RawHash {
    std::size_t operator()(const RawRecord& raw) const {
      std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
      for (std::uint8_t byte : raw) hash = (hash ^ byte) * 1099511628211ull;
      return static_cast<std::size_t>(hash);
    }
  };
  std::vector<std::uint32_t> indexes(records.size(), 0);
  std::unordered_map<RawRecord, std::uint32_t, RawHash> seen;
  seen.reserve(records.size());
  // operator[] starts an unseen record at 0, so each entry is the count of identical records
  // before it. Example: A, B, A, A gives 0, 0, 1, 2.
  for (std::size_t i = 0; i < records.size(); ++i) indexes[i] = seen[records[i]]++;
  return indexes;
}

}  // namespace pq640collect
