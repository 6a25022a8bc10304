/*
 * Sorts each person into the plan's lists by comparing what the terminal holds with the directory
 * and with the hash last seen on that terminal. PlanEnrolments first walks the held records: keys
 * unknown to the directory go to take_new, and the rest go through PlanHeld. It notes each held
 * key so that its second walk, over the directory, adds a write only for eligible people the
 * terminal lacks. Belongs is the eligibility test for both walks.
 */
#include "enrolment_plan.h"

#include <algorithm>
#include <set>

namespace pq640collect {
namespace {

// Being eligible requires a record and a hash, so the second walk can dereference both without a
// check.
bool Belongs(const Person& person, const std::vector<std::string>& terminal_groups) {
  return !person.removed && person.record_hex && person.hash && SharesGroup(person.groups, terminal_groups);
}

void PlanHeld(const Held& held, const Person& person, const std::optional<std::string>& seen,
              const std::vector<std::string>& terminal_groups, EnrolmentPlan& plan) {
  if (!Belongs(person, terminal_groups)) {
    // A leaver, a purged record, or a person of other groups.
    if (person.removed || !person.record_hex || !SharesGroup(person.groups, terminal_groups)) plan.deletes.push_back(held);
    return;
  }
  // Matching hashes go to in_step whatever the seen hash is, so the seen hash can be brought up to
  // date.
  if (held.hash == *person.hash) {
    plan.in_step.push_back(held);
    return;
  }
  if (person.conflict_with) return;  // until resolved, neither side moves
  // Seen "A", directory "A", terminal "B": only the terminal changed, so its copy is taken. Seen
  // "B", terminal "B", directory "C": the directory's copy is written, with was_hash "B". A seen
  // kOverwrite writes the directory's copy whatever is held.
  if (seen && *seen == *person.hash) {
    plan.take_changed.push_back(held);  // re-enrolled here
  } else if ((seen && *seen == held.hash) || (seen && *seen == kOverwrite)) {
    plan.writes.push_back({held.key, *person.record_hex, *person.hash, held.hash, false});
  } else {
    plan.conflicts.push_back(held);  // changed here and elsewhere, or never in step here
  }
}

}  // namespace

bool SharesGroup(const std::vector<std::string>& person, const std::vector<std::string>& terminal) {
  return std::any_of(person.begin(), person.end(), [&terminal](const std::string& group) {
    return std::find(terminal.begin(), terminal.end(), group) != terminal.end();
  });
}

EnrolmentPlan PlanEnrolments(const std::vector<std::string>& terminal_groups, const std::vector<Held>& held,
                             const std::map<PersonKey, Person>& directory,
                             const std::map<PersonKey, std::string>& seen) {
  EnrolmentPlan plan;
  std::set<PersonKey> on_terminal;
  for (const Held& entry : held) {
    on_terminal.insert(entry.key);
    const auto person = directory.find(entry.key);
    const auto last = seen.find(entry.key);
    const std::optional<std::string> seen_hash =
        last == seen.end() ? std::nullopt : std::optional<std::string>(last->second);
    if (person == directory.end()) {
      plan.take_new.push_back(entry);
    } else {
      PlanHeld(entry, person->second, seen_hash, terminal_groups, plan);
    }
  }
  for (const auto& [key, person] : directory) {
    // again is true when the terminal was seen holding this person before, even though it no
    // longer does.
    if (on_terminal.contains(key) || !Belongs(person, terminal_groups) || person.conflict_with) continue;
    plan.writes.push_back({key, *person.record_hex, *person.hash, std::nullopt, seen.contains(key)});
  }
  return plan;
}

}  // namespace pq640collect
