/*
 * Builds what each receiver is sent for a punch from its decoded fields and the collector
 * configuration. FindTerminal and LogType resolve a punch's terminal and its IN/OUT meaning.
 * EmployeeOf and the Iso helpers give the shared employee and time text. WebhookBody assembles
 * these into one JSON batch, and ErpnextForm into one URL-encoded form per punch. UtcToZone
 * converts a UTC time into a named zone by briefly switching the process's TZ.
 */
#include "punch_payload.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "record_layout.h"

namespace pq640collect {
namespace {

// "YYYY-MM-DD hh:mm:ss" as seconds of a day count, for the offset between
// a local and a UTC reading of one instant.
std::int64_t TextSeconds(const std::string& text) {
  // Text that does not parse counts as 0 seconds.
  const auto time = ParseTimeText(text);
  return time ? WallSeconds(*time) : 0;
}

std::string Iso(std::string text) {
  // Replaces the space between date and time with ISO 8601's 'T', so the text must be at least 11
  // characters long.
  text[10] = 'T';
  return text;
}

std::string FormValue(const std::string& value) {
  // If escaping fails and returns null, the field is sent empty.
  char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
  const std::string text = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return text;
}

}  // namespace

const TerminalConfig* FindTerminal(const CollectorConfig& config, const std::string& name) {
  for (const auto& terminal : config.terminals) {
    if (terminal.name == name) return &terminal;
  }
  return nullptr;
}

std::optional<std::string> LogType(const TerminalConfig* terminal, const Punch& punch) {
  if (terminal == nullptr) return std::nullopt;
  // A fixed log_type wins over the in_out map, and a state missing from the map gives no log type.
  if (terminal->log_type) return terminal->log_type;
  const auto found = terminal->in_out.find(punch.fields.in_out);
  if (found == terminal->in_out.end()) return std::nullopt;
  return found->second;
}

std::string EmployeeOf(const Punch& punch) {
  return punch.employee.value_or(std::to_string(punch.fields.user_id));
}

std::string IsoLocalTime(const Punch& punch) {
  std::string text = Iso(punch.local_time);
  if (!punch.utc_time) return text;
  // The offset is local minus UTC. Example: local 10:30:00 and UTC 08:00:00 on the same day give
  // 9000 s, which is 150 minutes, so "+02:30". A negative offset keeps its sign through llabs and
  // the '-' prefix.
  const std::int64_t offset = TextSeconds(punch.local_time) - TextSeconds(*punch.utc_time);
  const std::int64_t minutes = std::llabs(offset) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return text + zone;
}

std::optional<std::string> IsoUtcTime(const Punch& punch) {
  if (!punch.utc_time) return std::nullopt;
  return Iso(*punch.utc_time) + "Z";
}

std::string WebhookBody(const std::vector<const Punch*>& punches, const CollectorConfig& config) {
  nlohmann::json list = nlohmann::json::array();
  for (const Punch* punch : punches) {
    const auto log_type = LogType(FindTerminal(config, punch->terminal), *punch);
    const auto utc = IsoUtcTime(*punch);
    // A missing UTC time or log type becomes JSON null rather than being left out, so every object
    // has the same keys.
    list.push_back(nlohmann::json{
        {"id", PunchId(*punch)},
        {"terminal", punch->terminal},
        {"user_id", punch->fields.user_id},
        {"employee", EmployeeOf(*punch)},
        {"time", IsoLocalTime(*punch)},
        {"utc", utc ? nlohmann::json(*utc) : nlohmann::json(nullptr)},
        {"verification", punch->fields.verification},
        {"in_out_state", punch->fields.in_out},
        {"log_type", log_type ? nlohmann::json(*log_type) : nlohmann::json(nullptr)},
        {"work_code", punch->fields.work_code},
        {"late", punch->late},
        {"seq", punch->seq},
    });
  }
  return nlohmann::json{{"punches", std::move(list)}}.dump();
}

std::string UtcToZone(const std::string& utc, const std::string& zone) {
  const auto time = ParseTimeText(utc);
  if (!time) return utc;
  std::tm tm{};
  // PQ640 years count from 2000 and tm_year counts from 1900, hence the +100. timegm reads these
  // fields as UTC, and unparsable input was already returned unchanged.
  tm.tm_year = time->year + 100;
  tm.tm_mon = time->month - 1;
  tm.tm_mday = time->day;
  tm.tm_hour = time->hour;
  tm.tm_min = time->minute;
  tm.tm_sec = time->second;
  const std::time_t instant = timegm(&tm);
  // The zone database is reached through TZ, which is process-wide; the
  // caller's own zone is put back at once.
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", zone.c_str(), 1);
  tzset();
  std::tm local{};
  localtime_r(&instant, &local);
  // An unset TZ is restored as unset, not as an empty string.
  if (before != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string ErpnextForm(const Punch& punch, const TerminalConfig* terminal, const std::optional<std::string>& zone) {
  // The zone applies only when the punch has a UTC time; otherwise the terminal's local time is
  // sent as it is.
  const std::string timestamp = zone && punch.utc_time ? UtcToZone(*punch.utc_time, *zone) : punch.local_time;
  std::string form = "employee_field_value=" + FormValue(EmployeeOf(punch)) + "&timestamp=" + FormValue(timestamp) +
                     "&device_id=" + FormValue(punch.terminal);
  if (const auto log_type = LogType(terminal, punch)) form += "&log_type=" + FormValue(*log_type);
  return form;
}

}  // namespace pq640collect
