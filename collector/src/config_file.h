// The collector's TOML config: where to store, and the terminals to collect.
// Every error names the file, the line and the key, so a fleet's config with
// forty terminals can be fixed without guessing.
#pragma once

#include <pq640/pq640.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pq640collect {

// A terminal whose query is not the documented layout: 18 bytes, with the
// range's two times written at these offsets.
struct QueryTemplate {
  std::array<std::uint8_t, 18> bytes{};
  std::size_t from_offset = 1;
  std::size_t to_offset = 7;
};

struct TerminalConfig {
  std::string name;
  std::optional<std::string> tcp_address;  // exactly one of these two is set
  std::optional<std::uint16_t> serial_port;
  std::uint16_t baud_code = 2;
  std::uint16_t terminal_id = 0;
  std::chrono::seconds every{300};
  std::optional<std::string> time_zone;
  std::optional<std::chrono::seconds> keep_on_terminal;
  bool set_clock = false;
  // Above this drift (terminal minus host) status flags the clock, and
  // set_clock corrects it.
  std::chrono::seconds max_drift{120};
  bool admin_log = true;
  std::optional<QueryTemplate> query_template;
  // Records stamped before this local time are never collected (nor pruned).
  std::optional<PQ640_DateTime> collect_from;
  // The name this terminal's records were stored under until now.
  std::optional<std::string> renamed_from;
  // What a punch means to an HR system: by its in/out state, or one meaning
  // for every punch (an entry-only gate). Neither: no meaning (null).
  std::map<std::uint8_t, std::string> in_out;
  std::optional<std::string> log_type;
  // "managed": the collector keeps the terminal's users and administrators
  // in step with the enrolment directory; off: nothing is read or written.
  bool enrolments_managed = false;
  // The directory's people reach the managed terminals that share a group.
  std::vector<std::string> groups{"all"};
  int line = 0;  // where its [[terminal]] table starts, for messages
};

enum class SinkKind { kWebhook, kErpnext };

// The ERPNext method that records one Employee Checkin.
inline constexpr const char* kErpnextMethod =
    "/api/method/hrms.hr.doctype.employee_checkin.employee_checkin.add_log_based_on_employee_field";

// Somewhere punches are delivered to, with its own cursor in the store.
struct SinkConfig {
  std::string name;
  SinkKind kind = SinkKind::kWebhook;
  std::string url;
  std::string secret_file;              // absolute; its content is never printed
  std::vector<std::string> terminals;   // resolved: every configured terminal when not given
  std::uint32_t batch = 200;            // punches per request (webhook)
  bool park_unmapped = false;           // a user without an employee: parked, or sent with the user ID
  std::optional<std::string> ca_file;   // TLS trust; verification itself is always on
  std::string method = kErpnextMethod;  // ERPNext
  // ERPNext: the zone the HR system keeps its times in; the punch's UTC is
  // shown in it, so each of the sink's terminals needs its own time_zone.
  std::optional<std::string> time_zone;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds timeout{30};       // a whole request
  std::chrono::seconds max_delivery_lag{900};  // status flags an older backlog
  // The first wait after a failed request, doubled per failure in a row
  // (with jitter) up to ten minutes; "0s" retries at once, but for Retry-After.
  std::chrono::seconds retry{2};
  int line = 0;

  bool operator==(const SinkConfig&) const = default;
};

// [alert]: who hears of a terminal's change of state, and when.
struct AlertConfig {
  std::optional<std::string> command;  // run through /bin/sh with PQ640_ALERT_* set
  std::optional<std::string> webhook;  // POSTed the same as JSON
  std::chrono::seconds after{300};     // how long a terminal fails before it is an alert
};

struct CollectorConfig {
  std::string path;       // the config file, as given
  std::string store_url;  // "sqlite:/absolute/path" or a PostgreSQL URL
  // First retry after a failed cycle; doubled per failure up to retry_max.
  std::chrono::seconds retry{30};
  std::chrono::seconds retry_max{3600};
  // No read allocates room for more log records than this.
  std::uint32_t max_read_records = 1'000'000;
  // How often each managed terminal's enrolments are compared with the
  // directory (sooner when the directory changes).
  std::chrono::seconds enrolment_every{600};
  std::vector<TerminalConfig> terminals;
  std::vector<SinkConfig> sinks;
  std::optional<AlertConfig> alert;
};

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "tcp:127.0.0.1" or "serial:3", as stored in the terminals table.
std::string TerminalLinkText(const TerminalConfig& terminal);

// A sink's secret: refused (ConfigError) when the file is missing, empty, or
// open to others (mode wider than 0600). The message never holds the secret.
std::string ReadSecret(const SinkConfig& sink);

// Throws ConfigError "FILE:LINE: KEY: what is wrong".
CollectorConfig LoadConfig(const std::string& path);
CollectorConfig ParseConfig(const std::string& text, const std::string& path);

}  // namespace pq640collect
