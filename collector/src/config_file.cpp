/*
 * Reads the collector's TOML config into a CollectorConfig. ConfigReader extends TomlReader with
 * the section readers. Config checks the top-level keys, reads [store], [collector] and every
 * [[terminal]], then passes the terminals to ReadSinks and reads [alert]. Each problem goes
 * through Fail with the source position of the key or table involved. ParseConfig turns a TOML
 * syntax error into a ConfigError naming the path and line. ReadSecret stands apart and reads a
 * sink's key file after checking its permissions.
 */
#include "config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>

#include "command_messages.h"
#include "config_reader.h"
#include "time_zone.h"

namespace pq640collect {
namespace {

// The form PQ640_SetTerminalIPAddr accepts: four decimal fields of one to
// three digits, 0..255, and neither 0.0.0.0 nor 255.255.255.255.
bool IsDottedQuad(const std::string& text) {
  int fields = 0;
  std::size_t at = 0;
  while (fields < 4) {
    std::size_t digits = 0;
    int value = 0;
    // `digits < 4` lets a fourth digit be read, so "1234" is rejected instead of being split.
    // Leading zeros such as "010" pass.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++fields;
    if (fields < 4) {
      // After each of the first three fields a dot must follow, so "1.2.3" fails. The final check
      // rejects a trailing extra such as "1.2.3.4.5".
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size() && text != "0.0.0.0" && text != "255.255.255.255";
}

class ConfigReader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  std::string StoreUrl(const toml::table& root) const {
    const toml::node* store_node = root.get("store");
    if (store_node == nullptr || !store_node->is_table()) {
      Fail(root.source(), "store", "a [store] table with url is required");
    }
    const toml::table& store = *store_node->as_table();
    OnlyKeys(store, "store.", {"url"});
    const auto url = String(store, "store.", "url");
    if (!url) Fail(store.source(), "store.url", "is required");
    // PostgreSQL URLs are returned unchanged.
    if (url->rfind("postgresql://", 0) == 0 || url->rfind("postgres://", 0) == 0) return *url;
    // "sqlite:" is 7 characters long, so a bare "sqlite:" with no path falls through to the error
    // below.
    if (url->rfind("sqlite:", 0) == 0 && url->size() > 7) {
      // A relative database path is relative to the config file, so that a
      // service and a person at a shell open the same database.
      std::filesystem::path file(url->substr(7));
      if (file.is_relative()) {
        // For example, config /etc/pq/collector.toml with "sqlite:data/p.db" gives
        // "sqlite:/etc/pq/data/p.db". If the config path is itself relative, the current directory
        // anchors it.
        file = std::filesystem::absolute(std::filesystem::path(path()).parent_path() / file);
      }
      return "sqlite:" + file.lexically_normal().string();
    }
    Fail(store.get("url")->source(), "store.url",
         "must be \"sqlite:FILE\" or \"postgresql://...\"");
  }

  QueryTemplate Query(const toml::table& table, const std::string& prefix) const {
    QueryTemplate query;
    // The value is dereferenced without a check; Terminal calls this only when query_template is
    // present.
    const std::string hex = *String(table, prefix, "query_template");
    std::string digits;
    for (char c : hex) {
      // Spaces between the hex digits are dropped, so "01 02 ..." and "0102..." read the same.
      if (c != ' ') digits += c;
    }
    if (digits.size() != 36 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      Fail(table.get("query_template")->source(), prefix + "query_template",
           "must be 18 bytes in hex (36 digits)");
    }
    for (std::size_t i = 0; i < 18; ++i) {
      // Each pair of digits becomes one byte: "ff" gives 255.
      query.bytes[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    query.from_offset = static_cast<std::size_t>(
        Integer(table, prefix, "query_from_offset", 0, 12).value_or(1));
    query.to_offset = static_cast<std::size_t>(
        Integer(table, prefix, "query_to_offset", 0, 12).value_or(7));
    const auto overlap = query.from_offset > query.to_offset
                             ? query.from_offset - query.to_offset
                             : query.to_offset - query.from_offset;
    // The offsets must be at least 6 apart. The defaults 1 and 7 are exactly 6 apart; 3 and 7
    // fail.
    if (overlap < 6) {
      Fail(table.source(), prefix + "query_to_offset", "the two times must not overlap");
    }
    return query;
  }

  // in_out = { 0 = "IN", 1 = "OUT" } or log_type = "IN"; not both.
  void LogTypes(const toml::table& table, const std::string& prefix, TerminalConfig& terminal) const {
    const auto meaning = [&](const toml::node& node, const std::string& key) {
      const auto text = node.value<std::string>();
      // `*text` is read only after is_string() has passed, so `text` holds a value whenever it is
      // dereferenced.
      if (!node.is_string() || (*text != "IN" && *text != "OUT")) Fail(node.source(), key, "must be \"IN\" or \"OUT\"");
      return *text;
    };
    if (const toml::node* node = table.get("log_type")) terminal.log_type = meaning(*node, prefix + "log_type");
    const toml::node* map = table.get("in_out");
    if (map == nullptr) return;
    // log_type is read before in_out so that giving both can be caught here.
    if (terminal.log_type) Fail(map->source(), prefix + "in_out", "give in_out or log_type, not both");
    if (!map->is_table()) Fail(map->source(), prefix + "in_out", "must be a table such as { 0 = \"IN\", 1 = \"OUT\" }");
    for (const auto& [key, value] : *map->as_table()) {
      const std::string name(key.str());
      const std::string where = prefix + "in_out." + name;
      // The length check comes before std::stoi, so stoi never sees more than three digits. "256"
      // is rejected, and "007" is taken as state 7.
      if (name.empty() || name.size() > 3 || name.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(name) > 255) {
        Fail(value.source(), where, "the key must be an in/out state from 0 to 255");
      }
      terminal.in_out[static_cast<std::uint8_t>(std::stoi(name))] = meaning(value, where);
    }
  }

  // enrolments = "off" | "managed", groups = [...] (only with "managed").
  void Enrolments(const toml::table& table, const std::string& prefix, TerminalConfig& terminal) const {
    if (const auto mode = String(table, prefix, "enrolments")) {
      if (*mode != "off" && *mode != "managed") {
        Fail(table.get("enrolments")->source(), prefix + "enrolments", "must be \"off\" or \"managed\"");
      }
      // A mode other than "off" or "managed" has already been rejected above, so only "managed"
      // sets this to true.
      terminal.enrolments_managed = *mode == "managed";
    }
    if (const auto groups = StringList(table, prefix, "groups")) {
      if (!terminal.enrolments_managed) {
        Fail(table.get("groups")->source(), prefix + "groups", "only means something with enrolments = \"managed\"");
      }
      terminal.groups = *groups;
    }
  }

  TerminalConfig Terminal(const toml::table& table, std::size_t index) const {
    // Messages name the terminal once its name is known.
    std::string prefix = "terminal[" + std::to_string(index) + "].";
    TerminalConfig terminal;
    terminal.line = static_cast<int>(table.source().begin.line);
    const auto name = String(table, prefix, "name");
    if (!name || name->empty()) Fail(table.source(), prefix + "name", "is required");
    // The enrolment directory's records say "directory" for a change made by a
    // command, and list a conflict's terminals with commas.
    if (*name == "directory" || name->find(',') != std::string::npos) {
      Fail(table.get("name")->source(), prefix + "name",
           "must not be \"directory\" or contain a comma (the enrolment directory's records use both)");
    }
    terminal.name = *name;
    // The prefix is renamed before OnlyKeys, so messages about unknown keys name the terminal.
    prefix = "terminal \"" + terminal.name + "\".";
    OnlyKeys(table, prefix,
             {"name", "tcp", "serial", "baud_code", "id", "every", "time_zone", "keep_on_terminal",
              "set_clock", "max_drift", "admin_log", "query_template", "query_from_offset",
              "query_to_offset", "collect_from", "renamed_from", "in_out", "log_type", "enrolments", "groups"});

    terminal.tcp_address = String(table, prefix, "tcp");
    // Serial ports 1..10 are accepted.
    if (const auto port = Integer(table, prefix, "serial", 1, 10)) {
      terminal.serial_port = static_cast<std::uint16_t>(*port);
    }
    // Never fall back to the library's built-in address: a terminal without
    // an explicit link is an error, not a guess.
    if (terminal.tcp_address.has_value() == terminal.serial_port.has_value()) {
      Fail(table.source(), prefix + "tcp",
           "give exactly one of tcp = \"ADDRESS\" or serial = PORT");
    }
    if (terminal.tcp_address && !IsDottedQuad(*terminal.tcp_address)) {
      Fail(table.get("tcp")->source(), prefix + "tcp",
           "must be an IPv4 address such as \"127.0.0.1\"");
    }
    terminal.baud_code = static_cast<std::uint16_t>(
        Integer(table, prefix, "baud_code", 0, 6).value_or(terminal.baud_code));
    // The id defaults to 0 and is part of the duplicate-link key built in Config.
    terminal.terminal_id = static_cast<std::uint16_t>(Integer(table, prefix, "id", 0, 255).value_or(0));
    terminal.every = Duration(table, prefix, "every", false).value_or(terminal.every);
    terminal.time_zone = String(table, prefix, "time_zone");
    if (terminal.time_zone && !TimeZoneExists(*terminal.time_zone)) {
      Fail(table.get("time_zone")->source(), prefix + "time_zone",
           "unknown time zone \"" + *terminal.time_zone + "\"");
    }
    terminal.keep_on_terminal = Duration(table, prefix, "keep_on_terminal", true);
    terminal.set_clock = Boolean(table, prefix, "set_clock").value_or(false);
    terminal.max_drift = Duration(table, prefix, "max_drift", false).value_or(terminal.max_drift);
    terminal.admin_log = Boolean(table, prefix, "admin_log").value_or(true);
    terminal.collect_from = Date(table, prefix, "collect_from");
    terminal.renamed_from = String(table, prefix, "renamed_from");
    // A renamed_from that is empty or equal to the current name is rejected.
    if (terminal.renamed_from && (terminal.renamed_from->empty() || *terminal.renamed_from == terminal.name)) {
      Fail(table.get("renamed_from")->source(), prefix + "renamed_from", "must be the terminal's former name");
    }
    LogTypes(table, prefix, terminal);
    Enrolments(table, prefix, terminal);
    // Query is reached only when query_template is present. Offsets without a template are an
    // error.
    if (table.contains("query_template")) {
      terminal.query_template = Query(table, prefix);
    } else if (table.contains("query_from_offset") || table.contains("query_to_offset")) {
      Fail(table.source(), prefix + "query_template", "the offsets need a query_template");
    }
    return terminal;
  }

  CollectorConfig Config(const toml::table& root) const {
    OnlyKeys(root, "", {"store", "collector", "terminal", "sink", "alert"});
    CollectorConfig config;
    config.path = path();
    config.store_url = StoreUrl(root);
    std::optional<PQ640_DateTime> global_from;
    if (const toml::node* node = root.get("collector")) {
      if (!node->is_table()) Fail(node->source(), "collector", "must be a table");
      const toml::table& collector = *node->as_table();
      OnlyKeys(collector, "collector.",
               {"retry", "retry_max", "max_read_records", "collect_from", "enrolment_every"});
      config.enrolment_every =
          Duration(collector, "collector.", "enrolment_every", false).value_or(config.enrolment_every);
      config.max_read_records = static_cast<std::uint32_t>(
          Integer(collector, "collector.", "max_read_records", 1, 0xFFFFFFFFll).value_or(config.max_read_records));
      global_from = Date(collector, "collector.", "collect_from");
      config.retry = Duration(collector, "collector.", "retry", false).value_or(config.retry);
      config.retry_max =
          Duration(collector, "collector.", "retry_max", false).value_or(config.retry_max);
    }
    const toml::node* list = root.get("terminal");
    // Requires a non-empty array of tables, which is what lets each entry be taken with as_table()
    // below.
    if (list == nullptr || !list->is_array_of_tables() || list->as_array()->empty()) {
      Fail(root.source(), "terminal", "at least one [[terminal]] table is required");
    }
    std::set<std::string> names;
    std::map<std::string, std::string> links;  // "tcp:ADDRESS#ID" -> name
    std::size_t index = 0;
    for (const toml::node& entry : *list->as_array()) {
      TerminalConfig terminal = Terminal(*entry.as_table(), index++);
      if (!names.insert(terminal.name).second) {
        Fail(entry.source(), "terminal \"" + terminal.name + "\".name", "the name is used twice");
      }
      // One terminal under two names would be collected twice over.
      const std::string link = TerminalLinkText(terminal) + "#" + std::to_string(terminal.terminal_id);
      if (const auto [at, fresh] = links.emplace(link, terminal.name); !fresh) {
        Fail(entry.source(), "terminal \"" + terminal.name + "\".tcp",
             "the same terminal (" + TerminalLinkText(terminal) + ", id " + std::to_string(terminal.terminal_id) +
                 ") is already configured as \"" + at->second + "\"");
      }
      // A terminal's own collect_from wins over the one in [collector].
      if (!terminal.collect_from) terminal.collect_from = global_from;
      config.terminals.push_back(std::move(terminal));
    }
    // Sinks are read after the terminals because ReadSinks is given the terminal list.
    config.sinks = ReadSinks(*this, root, config.terminals);
    config.alert = ReadAlert(*this, root);
    return config;
  }

};

}  // namespace

std::string TerminalLinkText(const TerminalConfig& terminal) {
  // serial_port is dereferenced whenever tcp_address is absent; Terminal enforces that exactly one
  // of them is set.
  return terminal.tcp_address ? "tcp:" + *terminal.tcp_address : "serial:" + std::to_string(*terminal.serial_port);
}

std::string ReadSecret(const SinkConfig& sink) {
  const std::string where = "sink \"" + sink.name + "\".secret_file: " + sink.secret_file;
  struct stat info {};
  if (stat(sink.secret_file.c_str(), &info) != 0) throw ConfigError(where + ": cannot be read");
  // Anyone else who can read the key can sign punches or post them to HR.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw ConfigError(where + ": can be read by others (mode " + mode + "); chmod 600 it, owned by the collector's user");
  }
  std::ifstream file(sink.secret_file, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // The stream state is checked after reading, so a read that fails partway is also reported.
  if (!file) throw ConfigError(where + ": cannot be read");
  std::string secret = text.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) throw ConfigError(where + ": is empty");
  // An erpnext secret must contain a colon between the key and the secret.
  if (sink.kind == SinkKind::kErpnext && secret.find(':') == std::string::npos) {
    throw ConfigError(where + ": must hold \"API_KEY:API_SECRET\" for an erpnext sink");
  }
  return secret;
}

CollectorConfig ParseConfig(const std::string& text, const std::string& path) {
  toml::table root;
  try {
    // The path is given to the parser so that error positions name the file.
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    std::ostringstream message;
    message << path << ":" << error.source().begin.line << ": " << error.description();
    throw ConfigError(message.str());
  }
  // The reader keeps the path for the relative-sqlite handling in StoreUrl.
  return ConfigReader(path).Config(root);
}

CollectorConfig LoadConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigError(path + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  return ParseConfig(text.str(), path);
}

}  // namespace pq640collect
