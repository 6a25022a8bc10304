/*
 * Runs one enrolment sync of one managed terminal. SyncEnrolments reads the hashes last seen for
 * the terminal and then both of the terminal's tables through ReadHeld. It plans with
 * PlanEnrolments and applies the plan to the directory (ChangeDirectory) before the terminal
 * (ChangeTerminal). Every applied change passes through Trail, which writes an audit row and a log
 * line with both short hashes. A dry run stops after PrintPlan and changes neither side, and any
 * refusal by the terminal becomes a thrown error, so the sync is recorded as a failure with
 * back-off. ReadFromTerminal reuses ReadHeld to fetch one person as the terminal holds them now.
 */
#include "enrolment_sync.h"

#include <ctime>
#include <map>
#include <type_traits>

#include "enrolment_link.h"
#include "log_line.h"
#include "sync_cycle.h"

namespace pq640collect {
namespace {

// Both tables, each array sized from what the terminal held at its last sync.
std::vector<Held> ReadHeld(EnrolmentLink& enrolments, const std::map<PersonKey, std::string>& seen) {
  // The counts of each kind last seen size the reads; e.g. a seen map with 3 users and 1 admin
  // asks for Users(3) and Admins(1). ReadFromTerminal passes an empty map, so both counts stay 0
  // there.
  std::uint32_t users = 0;
  std::uint32_t admins = 0;
  // The conditional picks which counter to increment; any kind other than kUser is counted as an
  // admin.
  for (const auto& [key, hash] : seen) ++(key.first == PersonKind::kUser ? users : admins);
  std::vector<Held> held;
  const auto add = [&held](PersonKind kind, std::uint32_t id, const WireBytes& wire) {
    // Each held entry carries the key, the record's wire bytes as hex and the record's hash.
    held.push_back({{kind, id}, WireHex(wire), RecordHash(wire)});
  };
  for (const PQ640_UserData& user : enrolments.Users(users)) add(PersonKind::kUser, user.id, WireOf(user));
  for (const PQ640_AdminData& admin : enrolments.Admins(admins)) add(PersonKind::kAdmin, admin.id, WireOf(admin));
  return held;
}

// Prints the first 12 characters of a hash, or "-" when there is none: an add has no "from" hash
// and a delete has no "to" hash.
std::string Short(const std::optional<std::string>& hash) { return hash ? hash->substr(0, 12) : "-"; }

// Every change is a row of the trail and a line of the log.
class Trail {
 public:
  // Keeps a reference to the directory, so a Trail must not outlive it.
  Trail(Directory& directory, std::string terminal) : directory_(directory), terminal_(std::move(terminal)) {}
  void Note(const PersonKey& key, const std::string& action, const std::optional<std::string>& from,
            const std::optional<std::string>& to, const std::string& words, LogLevel level = LogLevel::kInfo) {
    // The audit row is stamped with the host's current time and goes through the directory. Inside
    // InTransaction it therefore commits or rolls back with the change it describes.
    directory_.Audit({std::time(nullptr), terminal_, key, action, from, to});
    LogLine(level, terminal_ + ": " + PersonText(key) + ": " + words + " (" + Short(from) + " -> " + Short(to) + ")");
  }

 private:
  Directory& directory_;
  std::string terminal_;
};

// The directory's side of the plan, in one transaction; whether it changed.
bool ChangeDirectory(Directory& directory, const TerminalConfig& terminal, const EnrolmentPlan& plan,
                     const std::map<PersonKey, Person>& people, const std::map<PersonKey, std::string>& seen,
                     EnrolmentReport& report) {
  // Only the take_new and take_changed loops set this, so conflicts and seen-hash updates alone
  // never lead the caller to MarkDue.
  bool changed = false;
  Trail trail(directory, terminal.name);
  const std::int64_t now = std::time(nullptr);
  // All four loops share one transaction: anything thrown in them rolls back every directory
  // change and seen hash of this pass.
  directory.sql().InTransaction([&] {
    for (const Held& held : plan.take_new) {
      // Lost to another collector: it is read again at the next sync.
      if (!directory.Insert(held, terminal.groups, terminal.name, now)) continue;
      // Storing the hash now on the terminal lets the next plan find this person in step instead
      // of changed.
      directory.SetSeen(terminal.name, held.key, held.hash);
      trail.Note(held.key, "directory add", std::nullopt, held.hash, "new on the terminal, taken into the directory");
      ++report.taken;
      changed = true;
    }
    for (const Held& held : plan.take_changed) {
      // at() throws std::out_of_range for a key missing from people, which rolls the whole
      // transaction back.
      const Person& person = people.at(held.key);
      if (!directory.Replace(person, held.record_hex, held.hash, terminal.name, now)) continue;
      directory.SetSeen(terminal.name, held.key, held.hash);
      trail.Note(held.key, "directory replace", person.hash, held.hash,
                 "re-enrolled on the terminal, its version is the directory's now");
      ++report.taken;
      changed = true;
    }
    for (const Held& held : plan.conflicts) {
      const Person& person = people.at(held.key);
      // The conflict partners are the earlier changed_where and this terminal, comma-joined; e.g.
      // "desk" and terminal "gate" give "desk,gate". A false result skips both the count and the
      // trail row.
      if (!directory.MarkConflict(person, person.changed_where + "," + terminal.name)) continue;
      trail.Note(held.key, "conflict", person.hash, held.hash,
                 "CONFLICT: differs from the directory's version (last changed at " + person.changed_where +
                     "); neither is spread until `pq640-collect people resolve " + std::to_string(held.key.second) +
                     " --from TERMINAL`",
                 LogLevel::kError);
      ++report.conflicts;
    }
    // In-step people touch the seen table only when their hash is absent or differs, so an
    // unchanged terminal costs no writes here.
    for (const Held& held : plan.in_step) {
      const auto last = seen.find(held.key);
      if (last == seen.end() || last->second != held.hash) directory.SetSeen(terminal.name, held.key, held.hash);
    }
  });
  return changed;
}

// Decodes queued writes back into the terminal's record structs. The if constexpr chooses the user
// or the admin decoder at compile time, so each instantiation must be given writes of its own kind
// only.
template <typename Record>
std::vector<Record> Records(const std::vector<const TerminalWrite*>& writes) {
  std::vector<Record> records;
  for (const TerminalWrite* write : writes) {
    if constexpr (std::is_same_v<Record, PQ640_UserData>) {
      records.push_back(UserFromWire(WireFromHex(write->record_hex)));
    } else {
      records.push_back(AdminFromWire(WireFromHex(write->record_hex)));
    }
  }
  return records;
}

// The terminal's side: deletions, then adds and replacements (an add
// replaces the same ID). Results are recorded as they come.
void ChangeTerminal(Directory& directory, EnrolmentLink& enrolments, const TerminalConfig& terminal,
                    const EnrolmentPlan& plan, EnrolmentReport& report, std::string& refusal) {
  Trail trail(directory, terminal.name);
  // Each refusal is counted but overwrites `refusal`, so only the last one reaches the message
  // SyncEnrolments throws.
  const auto refused = [&](const PersonKey& key, std::uint8_t code, const char* what) {
    ++report.refused;
    refusal = std::string(what) + " " + PersonText(key) + ": the terminal answered " + std::to_string(code) + " (" +
              PQ640_ResultText(code) + ")";
    LogLine(LogLevel::kError, terminal.name + ": " + refusal);
  };
  // Users are handled before admins. Within each kind the deletes go first, then the adds and
  // replacements.
  for (const PersonKind kind : {PersonKind::kUser, PersonKind::kAdmin}) {
    std::vector<const Held*> deletes;
    std::vector<std::uint32_t> ids;
    for (const Held& held : plan.deletes) {
      if (held.key.first != kind) continue;
      deletes.push_back(&held);
      ids.push_back(held.key.second);
    }
    if (!ids.empty()) {
      // The results are read by index, so each answer code pairs with the ID at the same position
      // in `ids`; 0 means done.
      const auto results = kind == PersonKind::kUser ? enrolments.DeleteUsers(ids) : enrolments.DeleteAdmins(ids);
      // Recorded only after the terminal has acted. A refused delete keeps its seen hash and gets
      // no trail row.
      directory.sql().InTransaction([&] {
        for (std::size_t i = 0; i < deletes.size(); ++i) {
          if (results[i] != 0) { refused(deletes[i]->key, results[i], "deleting"); continue; }
          directory.ForgetSeen(terminal.name, deletes[i]->key);
          trail.Note(deletes[i]->key, "terminal delete", deletes[i]->hash, std::nullopt,
                     "deleted from the terminal (removed, or of none of its groups)");
          ++report.deleted;
        }
      });
    }
    std::vector<const TerminalWrite*> writes;
    for (const TerminalWrite& write : plan.writes) {
      if (write.key.first == kind) writes.push_back(&write);
    }
    // With no writes of this kind, the loop moves on to the next kind once its deletes are done.
    if (writes.empty()) continue;
    // The results pair with `writes` by index, as the delete results do.
    const auto results = kind == PersonKind::kUser ? enrolments.AddUsers(Records<PQ640_UserData>(writes))
                                                   : enrolments.AddAdmins(Records<PQ640_AdminData>(writes));
    directory.sql().InTransaction([&] {
      for (std::size_t i = 0; i < writes.size(); ++i) {
        const TerminalWrite& write = *writes[i];
        if (results[i] != 0) { refused(write.key, results[i], "writing"); continue; }
        directory.SetSeen(terminal.name, write.key, write.hash);
        // A previous hash (was_hash) marks a replacement. Otherwise `again` marks a re-add of
        // someone missing from the terminal, logged at notice level, and the rest are plain adds.
        const char* words = write.was_hash ? "replaced on the terminal by the directory's version"
                            : write.again  ? "missing from the terminal (deleted there?), added again"
                                           : "added to the terminal";
        trail.Note(write.key, write.was_hash ? "terminal replace" : "terminal add", write.was_hash, write.hash, words,
                   write.again ? LogLevel::kNotice : LogLevel::kInfo);
        ++report.written;
      }
    });
  }
}

// Writes one line per planned change and changes nothing; an empty plan gives a single "in step"
// line.
void PrintPlan(const TerminalConfig& terminal, const EnrolmentPlan& plan, std::ostream& out) {
  for (const Held& held : plan.take_new) out << "would take " << PersonText(held.key) << " from " << terminal.name << " into the directory\n";
  for (const Held& held : plan.take_changed) out << "would take " << PersonText(held.key) << "'s new version from " << terminal.name << "\n";
  for (const Held& held : plan.conflicts) out << "would mark " << PersonText(held.key) << " as a conflict\n";
  for (const Held& held : plan.deletes) out << "would delete " << PersonText(held.key) << " from " << terminal.name << "\n";
  for (const TerminalWrite& write : plan.writes) {
    out << "would " << (write.was_hash ? "replace " : "add ") << PersonText(write.key) << " on " << terminal.name << "\n";
  }
  if (plan.Empty()) out << terminal.name << ": in step, nothing to change\n";
}

}  // namespace

EnrolmentReport SyncEnrolments(Directory& directory, const CollectorConfig& config, const TerminalConfig& terminal,
                               std::ostream* dry_run) {
  EnrolmentReport report;
  // Taken before the terminal is read, and passed to MarkDue and RecordSuccess; e.g. started 1000
  // with enrolment_every 3600 s gives 4600 as the next instant.
  const std::int64_t started = std::time(nullptr);
  int failures = 0;
  try {
    // A dry run reads the state with State, not BeginSync.
    const EnrolmentState state =
        dry_run != nullptr ? directory.State(terminal.name) : directory.BeginSync(terminal.name);
    // Kept outside the try so the catch can work out the next back-off; if State or BeginSync
    // throws, it stays 0.
    failures = state.failures;
    // The hashes last seen here only change under this terminal's claim (or
    // by a resolve, which marks it due again), so they may be read first.
    const auto seen = directory.Seen(terminal.name);
    TerminalLink link(terminal, config.max_read_records);
    EnrolmentLink enrolments(link);
    const std::vector<Held> held = ReadHeld(enrolments, seen);
    const auto people = directory.People();
    const EnrolmentPlan plan = PlanEnrolments(terminal.groups, held, people, seen);
    if (dry_run != nullptr) {
      PrintPlan(terminal, plan, *dry_run);
      report.ok = true;
      return report;
    }
    // The directory is changed before the terminal, and MarkDue runs only when people were
    // inserted or replaced.
    if (ChangeDirectory(directory, terminal, plan, people, seen, report)) directory.MarkDue(started, terminal.name);
    std::string refusal;
    ChangeTerminal(directory, enrolments, terminal, plan, report, refusal);
    // One refusal is enough to make the sync fail; e.g. 2 refusals out of 3 deletes and 2 writes
    // reads "refused 2 of its 5".
    if (report.refused > 0) {
      throw std::runtime_error("the terminal refused " + std::to_string(report.refused) + " of its " +
                               std::to_string(plan.writes.size() + plan.deletes.size()) + " enrolment changes; last: " +
                               refusal);
    }
    directory.RecordSuccess(terminal.name, started, started + config.enrolment_every.count(), state.marks);
    report.ok = true;
  } catch (const std::exception& error) {
    // Anything thrown here (reading, planning, the directory, the terminal, a refusal) is recorded
    // with the refusal count. Its back-off uses failures + 1; e.g. after 2 earlier failures,
    // BackoffSeconds gets 3.
    report.error = error.what();
    const std::int64_t now = std::time(nullptr);
    try {
      directory.RecordFailure(terminal.name, report.error, report.refused, now,
                              now + BackoffSeconds(config, failures + 1), failures + 1);
    } catch (const std::exception& store_error) {
      report.error += "; recording the failure failed too: " + std::string(store_error.what());
    }
  }
  return report;
}

std::optional<Held> ReadFromTerminal(const CollectorConfig& config, const TerminalConfig& terminal,
                                     const PersonKey& key) {
  TerminalLink link(terminal, config.max_read_records);
  EnrolmentLink enrolments(link);
  // Reads with an empty seen map and returns the first entry whose key matches.
  for (Held& held : ReadHeld(enrolments, {})) {
    if (held.key == key) return std::move(held);
  }
  return std::nullopt;
}

}  // namespace pq640collect
