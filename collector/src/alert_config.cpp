// The [alert] table: a command, a webhook or both, and how long a terminal
// fails before it is worth waking someone.
#include "config_reader.h"

namespace pq640collect {

std::optional<AlertConfig> ReadAlert(const TomlReader& reader, const toml::table& root) {
  const toml::node* node = root.get("alert");
  if (node == nullptr) return std::nullopt;
  if (!node->is_table()) reader.Fail(node->source(), "alert", "must be a table");
  const toml::table& table = *node->as_table();
  reader.OnlyKeys(table, "alert.", {"command", "webhook", "after"});
  AlertConfig alert;
  alert.command = reader.String(table, "alert.", "command");
  alert.webhook = reader.String(table, "alert.", "webhook");
  alert.after = reader.Duration(table, "alert.", "after", true).value_or(alert.after);
  if (!alert.command && !alert.webhook) reader.Fail(node->source(), "alert", "needs a command, a webhook or both");
  if (alert.command && alert.command->empty()) {
    reader.Fail(table.get("command")->source(), "alert.command", "is empty");
  }
  if (alert.webhook && alert.webhook->rfind("http://", 0) != 0 && alert.webhook->rfind("https://", 0) != 0) {
    reader.Fail(table.get("webhook")->source(), "alert.webhook", "must be an http:// or https:// URL");
  }
  return alert;
}

}  // namespace pq640collect
