// The [[sink]] tables: where punches are delivered, with what key, for which
// terminals. Only the secret file's path is read here; the secret itself is
// read (and its mode checked) when the collector starts delivering.
#include <filesystem>
#include <map>

#include "config_reader.h"
#include "time_zone.h"

namespace pq640collect {
namespace {

// Accepts 1 to 64 characters drawn only from ASCII letters, digits, "_", "." and "-". For example
// "hr.main" passes, while "hr main", an empty name and a 65-character name all fail.
bool PlainName(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
             std::string::npos;
}

// Builds one SinkConfig from a [[sink]] table. The lines after each reader.Fail dereference the
// optional that was just checked, so they rely on Fail not returning. Names in "terminals" are
// checked against `terminals`, so the terminals must be read before the sinks.
SinkConfig ReadSink(const TomlReader& reader, const toml::table& table, std::size_t index,
                    const std::vector<TerminalConfig>& terminals) {
  // The name is not known yet, so early errors are placed by position, as "sink[0].name". Once the
  // name is read, the prefix changes to "sink \"hr\"." for every later message.
  std::string prefix = "sink[" + std::to_string(index) + "].";
  SinkConfig sink;
  sink.line = static_cast<int>(table.source().begin.line);
  const auto name = reader.String(table, prefix, "name");
  if (!name || !PlainName(*name)) {
    reader.Fail(table.source(), prefix + "name", "is required: letters, digits, \"_\", \".\" or \"-\"");
  }
  sink.name = *name;
  prefix = "sink \"" + sink.name + "\".";
  // The keys this table may hold; a key read below that is missing from this list would be refused
  // before it is read.
  reader.OnlyKeys(table, prefix,
                  {"name", "kind", "url", "secret_file", "terminals", "batch", "unmapped", "ca_file", "method",
                   "time_zone", "connect_timeout", "timeout", "max_delivery_lag", "retry"});
  // A missing kind becomes "" and fails the same check as an unknown one.
  const std::string kind = reader.String(table, prefix, "kind").value_or("");
  if (kind != "webhook" && kind != "erpnext") {
    reader.Fail(table.source(), prefix + "kind", "must be \"webhook\" or \"erpnext\"");
  }
  // Only "webhook" or "erpnext" reach this line, so anything other than "webhook" is ERPNext.
  sink.kind = kind == "webhook" ? SinkKind::kWebhook : SinkKind::kErpnext;
  const auto url = reader.String(table, prefix, "url");
  if (!url || (url->rfind("http://", 0) != 0 && url->rfind("https://", 0) != 0)) {
    reader.Fail(table.source(), prefix + "url", "must be an http:// or https:// URL");
  }
  sink.url = *url;
  // Relative paths are relative to the config, like the SQLite database.
  const auto beside = [&](const std::string& file) {
    std::filesystem::path path(file);
    if (path.is_relative()) path = std::filesystem::absolute(std::filesystem::path(reader.path()).parent_path() / path);
    return path.lexically_normal().string();
  };
  const auto secret = reader.String(table, prefix, "secret_file");
  // An empty path is refused too, since beside("") would name the config's directory rather than a
  // file.
  if (!secret || secret->empty()) reader.Fail(table.source(), prefix + "secret_file", "is required");
  sink.secret_file = beside(*secret);
  if (const auto ca = reader.String(table, prefix, "ca_file")) sink.ca_file = beside(*ca);
  // batch must be between 1 and 10000. An ERPNext sink fails for any given value, even 1; when the
  // key is absent, the default batch stays.
  if (const auto batch = reader.Integer(table, prefix, "batch", 1, 10000)) {
    if (sink.kind == SinkKind::kErpnext) reader.Fail(table.get("batch")->source(), prefix + "batch",
                                                     "an erpnext sink takes one punch per request");
    sink.batch = static_cast<std::uint32_t>(*batch);
  }
  // The default is "user_id". Only "park" sets park_unmapped, which makes delivery park punches
  // that have no employee instead of sending them.
  const std::string unmapped = reader.String(table, prefix, "unmapped").value_or("user_id");
  if (unmapped != "user_id" && unmapped != "park") {
    reader.Fail(table.get("unmapped")->source(), prefix + "unmapped", "must be \"user_id\" or \"park\"");
  }
  sink.park_unmapped = unmapped == "park";
  if (const auto method = reader.String(table, prefix, "method")) {
    // method is allowed only for ERPNext and must start with "/"; for example "api/x" fails.
    if (sink.kind != SinkKind::kErpnext || method->empty() || (*method)[0] != '/') {
      reader.Fail(table.get("method")->source(), prefix + "method", "an erpnext sink's method path, from \"/\"");
    }
    sink.method = *method;
  }
  sink.time_zone = reader.String(table, prefix, "time_zone");
  // time_zone is allowed only for ERPNext and must be a zone that TimeZoneExists knows.
  if (sink.time_zone && (sink.kind != SinkKind::kErpnext || !TimeZoneExists(*sink.time_zone))) {
    reader.Fail(table.get("time_zone")->source(), prefix + "time_zone",
                "an erpnext sink's zone (a tz database name such as \"Europe/Berlin\")");
  }
  // Each duration falls back to the SinkConfig default when the key is absent.
  sink.connect_timeout = reader.Duration(table, prefix, "connect_timeout", false).value_or(sink.connect_timeout);
  sink.timeout = reader.Duration(table, prefix, "timeout", false).value_or(sink.timeout);
  sink.retry = reader.Duration(table, prefix, "retry", true).value_or(sink.retry);
  sink.max_delivery_lag = reader.Duration(table, prefix, "max_delivery_lag", false).value_or(sink.max_delivery_lag);

  // Maps configured names to their terminals. It is used to validate the list below and to look up
  // each terminal's time_zone.
  std::map<std::string, const TerminalConfig*> known;
  for (const auto& terminal : terminals) known[terminal.name] = &terminal;
  if (const toml::node* list = table.get("terminals")) {
    // A present but empty list is refused; an absent list means every terminal.
    if (!list->is_array() || list->as_array()->empty()) {
      reader.Fail(list->source(), prefix + "terminals", "must be a list of terminal names");
    }
    for (const toml::node& entry : *list->as_array()) {
      // The is_string test comes first in the condition, so *terminal is read only for string
      // entries. Duplicate names are kept as given.
      const auto terminal = entry.value<std::string>();
      if (!entry.is_string() || !known.contains(*terminal)) {
        reader.Fail(entry.source(), prefix + "terminals", "names a terminal that is not configured");
      }
      sink.terminals.push_back(*terminal);
    }
  } else {
    // Without a "terminals" key the sink takes every configured terminal, in config order.
    for (const auto& terminal : terminals) sink.terminals.push_back(terminal.name);
  }
  // Times shown in the HR system's zone come from the punch's UTC, which
  // only a terminal with a time_zone has.
  if (sink.time_zone) {
    for (const auto& terminal : sink.terminals) {
      // known.at cannot miss here: every name in sink.terminals came from known or from
      // `terminals`.
      if (!known.at(terminal)->time_zone) {
        reader.Fail(table.get("time_zone")->source(), prefix + "time_zone",
                    "terminal \"" + terminal + "\" has no time_zone; this sink sends times in " + *sink.time_zone +
                        " and needs each of its terminals' zones");
      }
    }
  }
  return sink;
}

}  // namespace

// With no "sink" key the result is an empty list. Tables are indexed from 0 in file order.
std::vector<SinkConfig> ReadSinks(const TomlReader& reader, const toml::table& root,
                                  const std::vector<TerminalConfig>& terminals) {
  std::vector<SinkConfig> sinks;
  const toml::node* list = root.get("sink");
  if (list == nullptr) return sinks;
  // A single [sink] table, or an array that is not made of tables, is refused.
  if (!list->is_array_of_tables()) reader.Fail(list->source(), "sink", "must be [[sink]] tables");
  std::size_t index = 0;
  for (const toml::node& entry : *list->as_array()) {
    SinkConfig sink = ReadSink(reader, *entry.as_table(), index++, terminals);
    // A duplicate name is caught only after the second table has been read in full, so that
    // table's own errors are reported first.
    for (const auto& other : sinks) {
      if (other.name == sink.name) reader.Fail(entry.source(), "sink \"" + sink.name + "\".name", "the name is used twice");
    }
    sinks.push_back(std::move(sink));
  }
  return sinks;
}

}  // namespace pq640collect
