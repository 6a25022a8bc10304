/*
 * Adds each managed terminal's enrolment sync state to the status output, both as a text table and
 * inside the JSON status list. Both functions read every stored EnrolmentState and every person
 * from the directory, and report conflicts from each person's conflict_with list. The text form
 * returns whether anything needs attention.
 */
#include "enrolment_status.h"

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "directory.h"
#include "enrolment_schedule.h"

namespace pq640collect {

std::string UtcText(std::int64_t at) {
  const std::time_t time = at;
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  // The buffer of 32 holds the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminator.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

bool PrintEnrolmentStatus(const CollectorConfig& config, std::ostream& out) {
  // With no managed terminal nothing is printed and nothing needs attention.
  if (!AnyManaged(config)) return false;
  Directory directory(config.store_url, false);
  std::map<std::string, EnrolmentState> states;
  // States are keyed by terminal name, so a later row with the same name replaces an earlier one.
  for (EnrolmentState& state : directory.States()) states[state.terminal] = std::move(state);
  bool attention = false;
  out << "\nenrolments\tlast sync (UTC)\tstate\n";
  for (const TerminalConfig& terminal : config.terminals) {
    if (!terminal.enrolments_managed) continue;
    const auto found = states.find(terminal.name);
    out << terminal.name << "\t";
    if (found == states.end()) {
      out << "never\tnot synced yet\n";
      continue;
    }
    const EnrolmentState& state = found->second;
    out << (state.last_success ? UtcText(*state.last_success) : "never") << "\t";
    // "in step" means only that the last attempts did not fail; conflicts are listed separately
    // below.
    if (state.failures == 0) {
      out << "in step\n";
      continue;
    }
    // Any failing terminal or any conflict makes the function return true.
    attention = true;
    out << "FAILING (" << state.failures << " in a row, refused " << state.refused
        << "): " << state.last_error.value_or("") << "\n";
  }
  for (const auto& [key, person] : directory.People()) {
    if (!person.conflict_with) continue;
    attention = true;
    // The hint puts the ID in the command and adds --admin for administrators.
    out << "CONFLICT: " << PersonText(key) << " differs between " << person.conflict_with.value()
        << " (pq640-collect people resolve " << key.second << (key.first == PersonKind::kAdmin ? " --admin" : "")
        << " --from TERMINAL)\n";
  }
  return attention;
}

std::string WithEnrolmentStatus(const std::string& status_json, const CollectorConfig& config) {
  if (!AnyManaged(config)) return status_json;
  Directory directory(config.store_url, false);
  std::map<std::string, EnrolmentState> states;
  for (EnrolmentState& state : directory.States()) states[state.terminal] = std::move(state);
  std::map<std::string, std::vector<std::string>> conflicts;
  for (const auto& [key, person] : directory.People()) {
    if (!person.conflict_with) continue;
    // The list is split like a group list, so a person in conflict on two terminals is listed
    // under both.
    for (const std::string& terminal : SplitGroups(*person.conflict_with)) conflicts[terminal].push_back(PersonText(key));
  }
  auto list = nlohmann::json::parse(status_json);
  for (auto& entry : list) {
    // Entries without a terminal field are left as they are. When several configured terminals
    // share a name, the last managed one wins.
    if (!entry.contains("terminal")) continue;
    const std::string name = entry["terminal"].get<std::string>();
    const TerminalConfig* terminal = nullptr;
    for (const TerminalConfig& candidate : config.terminals) {
      if (candidate.name == name && candidate.enrolments_managed) terminal = &candidate;
    }
    if (terminal == nullptr) continue;
    // operator[] inserts a default state for a terminal never synced, so it shows zero failures
    // and no last success.
    const EnrolmentState& state = states[name];
    nlohmann::json enrolments{{"last_success", nullptr}, {"failures", state.failures}, {"refused", state.refused},
                              {"last_error", nullptr}, {"conflicts", conflicts[name]}};
    if (state.last_success) enrolments["last_success"] = *state.last_success;
    if (state.last_error) enrolments["last_error"] = *state.last_error;
    entry["enrolments"] = enrolments;
  }
  // The list is written back with two-space indentation and a newline, whatever the layout of the
  // input was.
  return list.dump(2) + "\n";
}

}  // namespace pq640collect
