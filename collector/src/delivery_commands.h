// The commands around delivery: `employees import`, `deliveries` (list,
// retry, skip) and the sinks' part of `status`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config_file.h"
#include "sink_ledger.h"

namespace pq640collect {

// `user_id,employee` rows after that header line; throws std::runtime_error
// naming the line of the first bad row.
std::vector<std::pair<std::uint32_t, std::string>> ReadEmployeesCsv(std::istream& in);
int ImportEmployees(const CollectorConfig& config, const std::string& file);

struct DeliveriesArguments {
  std::string action;  // "", "retry" or "skip"
  std::optional<std::string> sink;
  std::optional<std::string> id;
  bool json = false;
};
int Deliveries(const CollectorConfig& config, const DeliveriesArguments& arguments);

// Per sink: "failing" (its last attempt failed) and "lagging" (the oldest
// undelivered punch is older than max_delivery_lag).
std::vector<std::string> SinkAttention(const SinkStatus& status, const SinkConfig& sink, std::int64_t now);
void PrintSinkTable(const std::vector<SinkStatus>& rows, const CollectorConfig& config, std::int64_t now,
                    std::ostream& out);
// Each sink as a JSON object (key "sink"), for status --json.
nlohmann::json SinkJsonObjects(const std::vector<SinkStatus>& rows, const CollectorConfig& config,
                                         std::int64_t now);

// Every configured sink's status, in the config's order.
std::vector<SinkStatus> SinkStatuses(SinkLedger& ledger, const CollectorConfig& config);
// status --json (and serve's /api/status): the terminals, then the sinks, in one array.
std::string StatusJsonText(const std::vector<TerminalStatus>& terminals, const std::vector<SinkStatus>& sinks,
                           const CollectorConfig& config, std::int64_t now);

}  // namespace pq640collect
