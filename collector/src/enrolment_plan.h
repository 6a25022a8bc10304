// What one enrolment sync of a managed terminal changes, decided from what
// the terminal holds, what the directory holds, and what was last seen on
// the terminal. Pure: the sync (enrolment_sync.h) carries the plan out.
//
// The rules, per person:
// - on the terminal, not in the directory: new, taken into the directory
//   with the terminal's groups;
// - on the terminal as last seen there, the directory changed since: the
//   directory's version is written over it;
// - changed on the terminal while the directory still holds what was last
//   seen there: the terminal's version becomes the directory's;
// - different from the directory and from what was last seen there (or
//   never seen there): a conflict, and nothing is written either way until
//   it is resolved;
// - in the directory for this terminal's groups, not on the terminal: added
//   (again, when it was seen there before: deleted at the device);
// - on the terminal but removed from the directory, or of no group of the
//   terminal: deleted from it. Only the directory removes people.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "enrolment_record.h"

namespace pq640collect {

// The seen hash that, after a resolve, lets the directory overwrite
// whatever the terminal holds.
inline constexpr const char* kOverwrite = "overwrite";

// A person as the directory holds them.
struct Person {
  PersonKey key;
  std::optional<std::string> record_hex;  // none once purged
  std::optional<std::string> hash;
  std::vector<std::string> groups;
  bool removed = false;
  std::optional<std::string> conflict_with;  // the terminals whose versions disagree
  std::int64_t version = 1;
  std::int64_t changed_at = 0;
  std::string changed_where;
};

// A person as the terminal holds them.
struct Held {
  PersonKey key;
  std::string record_hex;
  std::string hash;
};

struct TerminalWrite {
  PersonKey key;
  std::string record_hex;               // what is written
  std::string hash;
  std::optional<std::string> was_hash;  // replaced: what the terminal held
  bool again = false;                   // added again: seen there before, deleted since
};

struct EnrolmentPlan {
  std::vector<Held> take_new;        // into the directory
  std::vector<Held> take_changed;    // the terminal's version becomes the directory's
  std::vector<Held> conflicts;       // newly in conflict: the terminal's version
  std::vector<TerminalWrite> writes;  // adds and replacements on the terminal
  std::vector<Held> deletes;         // from the terminal
  std::vector<Held> in_step;         // same as the directory; seen hash to record
  bool Empty() const {
    return take_new.empty() && take_changed.empty() && conflicts.empty() && writes.empty() && deletes.empty();
  }
};

// True when one of the person's groups is one of the terminal's.
bool SharesGroup(const std::vector<std::string>& person, const std::vector<std::string>& terminal);

EnrolmentPlan PlanEnrolments(const std::vector<std::string>& terminal_groups, const std::vector<Held>& held,
                             const std::map<PersonKey, Person>& directory,
                             const std::map<PersonKey, std::string>& seen);

}  // namespace pq640collect
