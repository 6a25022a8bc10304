/*
 * Builds the error texts for what a user types on the command line. TimeArgumentProblem accepts
 * whatever ParseTimeText accepts. Otherwise it rescans the text with sscanf to tell an
 * out-of-range date from a wrong form, and OutOfRangePart names the first field out of range.
 * SequenceNumber wraps a from_chars check in a CLI11 validator.
 */
#include "command_messages.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "record_layout.h"
#include "usage_messages.h"

namespace pq640collect {
namespace {

constexpr const char* kTimeForms = "\"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\"";
// The terminal's clock keeps the year in one byte after 2000.
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

// Gregorian leap years: 2000 is a leap year, and so is 2024, but 2100 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be in 1..12; OutOfRangePart checks the month before calling this.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

const char* MonthName(int month) {
  static constexpr const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
  return kNames[month - 1];
}

// Which part of a well-formed time is out of range.
std::string OutOfRangePart(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear || year > kLastYear) {
    return "the terminal's clock holds the years " + std::to_string(kFirstYear) + ".." + std::to_string(kLastYear);
  }
  if (month < 1 || month > 12) return "months are 01..12";
  // For example, 2023-02-29 gives "February 2023 has 28 days".
  if (day < 1 || day > DaysIn(year, month)) {
    return std::string(MonthName(month)) + " " + std::to_string(year) + " has " +
           std::to_string(DaysIn(year, month)) + " days";
  }
  if (hour > 23) return "hours are 00..23";
  if (minute > 59) return "minutes are 00..59";
  if (second > 59) return "seconds are 00..59";
  // Every field is in range, so the parse failed for another reason and the caller falls back to
  // the wrong-form message.
  return "";
}

}  // namespace

std::string DidYouMean(std::string_view typed, const std::set<std::string>& known) {
  const auto nearest = pq640admin::NearestName(typed, {known.begin(), known.end()});
  return nearest ? "; did you mean \"" + *nearest + "\"?" : "";
}

std::string TimeArgumentProblem(std::string_view text) {
  if (ParseTimeText(text)) return "";
  const std::string copy(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const bool day_form =
      copy.size() == 10 && std::sscanf(copy.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3;
  const bool time_form = copy.size() == 19 && std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month,
                                                          &day, &hour, &minute, &second, &tail) == 6;
  if (day_form || time_form) {
    const std::string part = OutOfRangePart(year, month, day, hour, minute, second);
    // For example, "2024-13-01" is reported as impossible with "months are 01..12".
    if (!part.empty()) return "\"" + copy + "\" is an impossible date: " + part;
  }
  return "wants " + std::string(kTimeForms) + ", got \"" + copy + "\"";
}

std::string UnknownTerminalMessage(const std::string& name, const std::set<std::string>& known) {
  std::string message = "no terminal \"" + name + "\"" + DidYouMean(name, known);
  if (known.empty()) return message + "; the config names no terminals and the store holds none";
  std::string list;
  for (const std::string& each : known) list += (list.empty() ? "" : ", ") + each;
  return message + "; the known terminals are: " + list;
}

CLI::Validator SequenceNumber() {
  return CLI::Validator(
      [](std::string& text) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Rejects an empty text, a non-digit tail such as "12a", a value too large for int64, and
        // negatives such as "-1".
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
          return "sequence numbers (the seq column of an earlier export) are whole numbers from 0 up, got \"" +
                 text + "\"";
        }
        return std::string();
      },
      "SEQ");
}

}  // namespace pq640collect
