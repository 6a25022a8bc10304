// What a receiver is told about a punch: the webhook's JSON object, the
// ERPNext method's form, and the meanings both share (employee, log type,
// times). The same punch always gives the same bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config_file.h"
#include "sink_ledger.h"

namespace pq640collect {

// "IN", "OUT", or nothing, from the terminal's in_out map or fixed log_type.
std::optional<std::string> LogType(const TerminalConfig* terminal, const Punch& punch);
// The employee mapped to the user, or the user ID when none is mapped.
std::string EmployeeOf(const Punch& punch);
// ISO 8601: the local time with its UTC offset when the UTC time is known.
std::string IsoLocalTime(const Punch& punch);
std::optional<std::string> IsoUtcTime(const Punch& punch);

// {"punches": [...]} with one object per punch; `terminals` gives the log-type maps.
std::string WebhookBody(const std::vector<const Punch*>& punches, const CollectorConfig& config);
// application/x-www-form-urlencoded fields of the ERPNext method; `timestamp`
// in `zone` when given (from the punch's UTC), else the terminal's local time.
std::string ErpnextForm(const Punch& punch, const TerminalConfig* terminal, const std::optional<std::string>& zone);
// The local wall-clock time in `zone` of a UTC time "YYYY-MM-DD hh:mm:ss".
std::string UtcToZone(const std::string& utc, const std::string& zone);

const TerminalConfig* FindTerminal(const CollectorConfig& config, const std::string& name);

}  // namespace pq640collect
