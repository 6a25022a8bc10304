// Reading the config's TOML: typed values whose refusals name the file, the
// line and the key. Shared by the config's parts (terminals, sinks, alerts).
#pragma once

#include <pq640/pq640.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <toml++/toml.h>

#include "command_messages.h"
#include "config_file.h"
#include "durations.h"
#include "record_layout.h"

namespace pq640collect {

// Holds only the config file's path. Each typed getter returns nullopt when the key is absent and
// throws ConfigError through Fail when the key is present but wrong, so callers can fill in
// defaults with value_or while bad input never passes through.
class TomlReader {
 public:
  explicit TomlReader(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The line is where the offending node begins in the file. The key is the caller's prefix joined
  // to the key name, so the message reads as "PATH:LINE: KEY: WHAT" with whatever prefix the
  // caller gave.
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& key,
                         const std::string& what) const {
    std::ostringstream message;
    message << path_ << ":" << where.begin.line << ": " << key << ": " << what;
    throw ConfigError(message.str());
  }

  // Unknown keys are typos more often than not; refuse them.
  void OnlyKeys(const toml::table& table, const std::string& prefix,
                const std::set<std::string>& known) const {
    // Stops at the first key not in known, reporting it at that key's own node. DidYouMean's text
    // is appended to "unknown key".
    for (const auto& [key, node] : table) {
      if (!known.contains(std::string(key.str()))) {
        Fail(node.source(), prefix + std::string(key.str()),
             "unknown key" + DidYouMean(key.str(), known));
      }
    }
  }

  std::optional<std::string> String(const toml::table& table, const std::string& prefix,
                                    const char* key) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    // The type is checked explicitly because value<std::string> yields nullopt for a non-string.
    // Returning that would make a wrongly typed key look absent and quietly take the default.
    if (!node->is_string()) Fail(node->source(), prefix + key, "must be a string");
    return node->value<std::string>();
  }

  std::optional<std::int64_t> Integer(const toml::table& table, const std::string& prefix,
                                      const char* key, std::int64_t low, std::int64_t high) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    // value_exact accepts only a TOML integer, so 3.0 or "3" is refused. Any refusal, including an
    // out-of-range number, gives the same message naming the range: with low 1 and high 65535,
    // both 0 and 70000 report "from 1 to 65535".
    const auto value = node->value_exact<std::int64_t>();
    if (!value || *value < low || *value > high) {
      Fail(node->source(), prefix + key,
           "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
  }

  std::optional<bool> Boolean(const toml::table& table, const std::string& prefix,
                              const char* key) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) Fail(node->source(), prefix + key, "must be true or false");
    return node->value<bool>();
  }

  std::optional<std::chrono::seconds> Duration(const toml::table& table, const std::string& prefix,
                                               const char* key, bool zero_allowed) const {
    // Durations are TOML strings. A non-string fails inside String with "must be a string", and
    // only a string that ParseDuration rejects, or a zero when zero_allowed is false, gets the
    // example-laden message below.
    const auto text = String(table, prefix, key);
    if (!text) return std::nullopt;
    const auto value = ParseDuration(*text);
    if (!value || (!zero_allowed && value->count() == 0)) {
      // table.get(key) cannot be null here, because String just found the key.
      Fail(table.get(key)->source(), prefix + key,
           "must be a duration such as \"90s\", \"5m\", \"12h\" or \"30d\"" +
               std::string(zero_allowed ? "" : ", above zero"));
    }
    return value;
  }

  // An array of non-empty strings; at least one.
  std::optional<std::vector<std::string>> StringList(const toml::table& table, const std::string& prefix,
                                                     const char* key) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    std::vector<std::string> values;
    // Items are taken until the first non-string or empty one. The list is accepted only if every
    // item was taken and there was at least one, so [], ["a", ""], ["a", 1] and a non-array all
    // reach Fail.
    if (const toml::array* array = node->as_array()) {
      for (const toml::node& item : *array) {
        const auto text = item.value<std::string>();
        if (!item.is_string() || text->empty()) break;
        values.push_back(*text);
      }
      if (!values.empty() && values.size() == array->size()) return values;
    }
    // Fail is [[noreturn]], so no return statement follows it.
    Fail(node->source(), prefix + key, "must be a list of names such as [\"hq\", \"warehouse\"]");
  }

  std::optional<PQ640_DateTime> Date(const toml::table& table, const std::string& prefix, const char* key) const {
    const auto text = String(table, prefix, key);
    if (!text) return std::nullopt;
    // Same pattern as Duration: a non-string fails in String, and text ParseTimeText rejects fails
    // here with the accepted forms.
    const auto value = ParseTimeText(*text);
    if (!value) Fail(table.get(key)->source(), prefix + key, "must be \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\"");
    return value;
  }

 private:
  std::string path_;
};

// The [[sink]] tables, checked against the terminals they name.
std::vector<SinkConfig> ReadSinks(const TomlReader& reader, const toml::table& root,
                                  const std::vector<TerminalConfig>& terminals);

// The [alert] table, when there is one.
std::optional<AlertConfig> ReadAlert(const TomlReader& reader, const toml::table& root);

}  // namespace pq640collect
