/*
 * Writes one log line to standard output, or to standard error for errors; when JOURNAL_STREAM is
 * unset it prefixes a local timestamp and a level word, and a shared mutex keeps lines from
 * concurrent callers whole.
 */
#include "log_line.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace pq640collect {

void LogLine(LogLevel level, const std::string& text) {
  std::ostream& out = level == LogLevel::kError ? std::cerr : std::cout;
  // Read once, on the first call.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  std::string line;
  if (!journal) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    line = stamp;
    line += level == LogLevel::kError ? "error: " : level == LogLevel::kNotice ? "notice: " : "";
  }
  line += text;
  line += '\n';
  // One write per line, one worker at a time: lines never mix.
  static std::mutex writing;
  const std::lock_guard lock(writing);
  out << line << std::flush;
}

}  // namespace pq640collect
