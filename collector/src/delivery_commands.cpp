/*
 * Command-side handling of deliveries. It imports a user_id-to-employee CSV into the sink ledger,
 * lists or re-marks parked punches as a table or JSON, and renders each sink's status (attention
 * flags, backlog age, last error) alongside the terminal status. Sink status rows are paired with
 * config.sinks by index, so SinkStatuses builds them in config order before PrintSinkTable or
 * SinkJsonObjects reads them.
 */
#include "delivery_commands.h"

#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "punch_payload.h"
#include "status_report.h"

namespace pq640collect {
namespace {

// One CSV field: plain, or in double quotes with "" for a quote.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives [""] and "a," gives ["a", ""]. Quotes only
  // toggle a mode, so text after a closing quote joins the same field: "a""b",c yields a"b and c.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

const SinkConfig* FindSink(const CollectorConfig& config, const std::string& name) {
  for (const auto& sink : config.sinks) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

nlohmann::json PunchJson(const Punch& punch, const CollectorConfig& config) {
  const auto log_type = LogType(FindTerminal(config, punch.terminal), punch);
  const auto utc = IsoUtcTime(punch);
  // utc and log_type are optional and become JSON null when absent. The remaining keys are copied
  // as they stand.
  return {{"id", PunchId(punch)},
          {"terminal", punch.terminal},
          {"user_id", punch.fields.user_id},
          {"employee", EmployeeOf(punch)},
          {"time", IsoLocalTime(punch)},
          {"utc", utc ? nlohmann::json(*utc) : nlohmann::json(nullptr)},
          {"verification", punch.fields.verification},
          {"in_out_state", punch.fields.in_out},
          {"log_type", log_type ? nlohmann::json(*log_type) : nlohmann::json(nullptr)},
          {"work_code", punch.fields.work_code},
          {"late", punch.late},
          {"seq", punch.seq}};
}

// Integer division truncates: 119 gives "119 s", 150 gives "2 min", 7199 gives "119 min", and 7200
// gives "2 h".
std::string Age(std::int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds / 3600) + " h";
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::string>> ReadEmployeesCsv(std::istream& in) {
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The file is opened in binary mode, so a CRLF line keeps its \r until it is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      // A UTF-8 byte order mark at the start of the header is removed before the header is
      // compared, which must then be exactly user_id,employee.
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      if (CsvFields(line) != std::vector<std::string>{"user_id", "employee"}) {
        throw std::runtime_error("line 1: the header must be user_id,employee");
      }
      continue;
    }
    // Blank lines after the header are skipped. Every row is checked before anything is returned,
    // so one bad row throws with its line number and the caller imports nothing.
    if (line.empty()) continue;
    const auto fields = CsvFields(line);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (fields.size() != 2) throw std::runtime_error(where + "wants two fields, user_id and employee");
    const std::string& user = fields[0];
    // The ten-digit limit keeps stoull from overflowing. The second test still refuses ten-digit
    // values such as 4294967296 that exceed 32 bits. Duplicate user IDs are not checked here.
    if (user.empty() || user.size() > 10 || user.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(user) > 0xFFFFFFFFull) {
      throw std::runtime_error(where + "user_id must be a number from 0 to 4294967295");
    }
    if (fields[1].empty()) throw std::runtime_error(where + "the employee is empty");
    rows.emplace_back(static_cast<std::uint32_t>(std::stoull(user)), fields[1]);
  }
  return rows;
}

int ImportEmployees(const CollectorConfig& config, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "pq640-collect: " << file << ": cannot be read\n";
    return 1;
  }
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  try {
    rows = ReadEmployeesCsv(in);
  } catch (const std::runtime_error& error) {
    std::cerr << "pq640-collect: " << file << ": " << error.what() << "; nothing was imported\n";
    return 1;
  }
  // The store is opened for creation and migrated before the ledger is opened on the same URL.
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  const auto ledger = OpenSinkLedger(config.store_url, false);
  ledger->ImportEmployees(rows, std::time(nullptr));
  std::cout << rows.size() << " employees imported from " << file << "\n";
  return 0;
}

int Deliveries(const CollectorConfig& config, const DeliveriesArguments& arguments) {
  // An unknown sink name exits with 2. Other failures in this file exit with 1.
  if (arguments.sink && FindSink(config, *arguments.sink) == nullptr) {
    std::cerr << "pq640-collect: no sink \"" << *arguments.sink << "\" in " << config.path << "\n";
    return 2;
  }
  if (!arguments.action.empty()) {
    const auto ledger = OpenSinkLedger(config.store_url, false);
    // Any action other than "retry" marks the punches "skipped". Only a given id that matched
    // nothing exits with 1; a mark across a sink or all sinks that matched nothing still exits
    // with 0.
    const std::int64_t marked =
        ledger->MarkParked(arguments.sink, arguments.id, arguments.action == "retry" ? "retry" : "skipped");
    std::cout << marked << " parked punches " << (arguments.action == "retry" ? "will be sent again" : "skipped")
              << (arguments.action == "retry" ? " (by the running collector, or the next run)" : "") << "\n";
    return marked > 0 || !arguments.id ? 0 : 1;
  }
  const auto ledger = OpenSinkLedger(config.store_url, true);
  const auto parked = ledger->Parked(arguments.sink);
  if (arguments.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : parked) {
      nlohmann::json entry = PunchJson(row.punch, config);
      entry["sink"] = row.sink;
      entry["http_status"] = row.entry.http_status ? nlohmann::json(*row.entry.http_status) : nlohmann::json(nullptr);
      entry["answer"] = row.entry.answer;
      entry["parked_at"] = row.parked_at;
      list.push_back(std::move(entry));
    }
    std::cout << list.dump(2) << "\n";
    return 0;
  }
  // setw pads but never truncates, so a longer value pushes the later columns right. The answer is
  // JSON-encoded, which keeps its quotes and newlines on one row.
  std::cout << std::left << std::setw(12) << "SINK" << std::setw(52) << "ID" << std::setw(12) << "TERMINAL"
            << std::setw(21) << "TIME" << std::setw(10) << "USER" << std::setw(7) << "HTTP" << "ANSWER\n";
  for (const auto& row : parked) {
    std::cout << std::left << std::setw(12) << row.sink << std::setw(52) << row.entry.punch_id << std::setw(12)
              << row.punch.terminal << std::setw(21) << row.punch.local_time << std::setw(10)
              << row.punch.fields.user_id << std::setw(7)
              << (row.entry.http_status ? std::to_string(*row.entry.http_status) : "-")
              << nlohmann::json(row.entry.answer).dump() << "\n";
  }
  return 0;
}

// "failing" is flagged on any run of failures above zero. "lagging" is flagged when the oldest
// undelivered punch was collected more than max_delivery_lag ago: with the default 900 s, a punch
// collected 1000 s ago flags it.
std::vector<std::string> SinkAttention(const SinkStatus& status, const SinkConfig& sink, std::int64_t now) {
  std::vector<std::string> flags;
  if (status.state.failures > 0) flags.push_back("failing");
  if (status.oldest_collected && now - *status.oldest_collected > sink.max_delivery_lag.count()) {
    flags.push_back("lagging");
  }
  return flags;
}

void PrintSinkTable(const std::vector<SinkStatus>& rows, const CollectorConfig& config, std::int64_t now,
                    std::ostream& out) {
  out << std::left << std::setw(16) << "SINK" << std::setw(9) << "KIND" << std::right << std::setw(9) << "BACKLOG"
      << std::setw(10) << "OLDEST" << std::setw(8) << "PARKED" << "  " << std::left << std::setw(14) << "ATTENTION"
      << "LAST ERROR\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SinkStatus& row = rows[i];
    // Relies on rows being in config.sinks order with the same count, as SinkStatuses builds them.
    const SinkConfig& sink = config.sinks[i];
    std::string flags;
    for (const auto& flag : SinkAttention(row, sink, now)) flags += (flags.empty() ? "" : ",") + flag;
    out << std::left << std::setw(16) << row.sink << std::setw(9)
        << (sink.kind == SinkKind::kWebhook ? "webhook" : "erpnext") << std::right << std::setw(9) << row.backlog
        << std::setw(10) << (row.oldest_collected ? Age(now - *row.oldest_collected) : "-") << std::setw(8)
        << row.parked << "  " << std::left << std::setw(14) << (flags.empty() ? "ok" : flags)
        << (row.state.failures > 0 && row.state.last_error
                ? *row.state.last_error + " (" + std::to_string(row.state.failures) + " failures in a row)"
                : "-")
        << "\n";
  }
}

nlohmann::json SinkJsonObjects(const std::vector<SinkStatus>& rows, const CollectorConfig& config, std::int64_t now) {
  nlohmann::json objects = nlohmann::json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SinkStatus& row = rows[i];
    nlohmann::json entry{{"sink", row.sink},
                         {"backlog", row.backlog},
                         {"parked", row.parked},
                         {"delivered_through_seq", row.state.last_seq},
                         {"failures", row.state.failures},
                         {"attention", SinkAttention(row, config.sinks[i], now)}};
    entry["oldest_undelivered_seconds"] =
        row.oldest_collected ? nlohmann::json(now - *row.oldest_collected) : nlohmann::json(nullptr);
    entry["last_error"] =
        row.state.failures > 0 && row.state.last_error ? nlohmann::json(*row.state.last_error) : nullptr;
    objects.push_back(std::move(entry));
  }
  return objects;
}

std::vector<SinkStatus> SinkStatuses(SinkLedger& ledger, const CollectorConfig& config) {
  std::vector<SinkStatus> rows;
  for (const SinkConfig& sink : config.sinks) rows.push_back(ledger.Status(sink));
  return rows;
}

std::string StatusJsonText(const std::vector<TerminalStatus>& terminals, const std::vector<SinkStatus>& sinks,
                           const CollectorConfig& config, std::int64_t now) {
  std::ostringstream text;
  // PrintStatusJson's text is parsed back into a JSON array so the sink objects can be appended to
  // it. The result is printed with two-space indentation.
  PrintStatusJson(terminals, now, text);
  // Sinks follow the terminals in the one array, each under its "sink" key.
  auto list = nlohmann::json::parse(text.str());
  for (auto& sink : SinkJsonObjects(sinks, config, now)) list.push_back(std::move(sink));
  return list.dump(2) + "\n";
}

}  // namespace pq640collect
