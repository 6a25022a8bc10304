// The enrolment directory in the store (the people, enrolment_seen,
// enrolment_audit and enrolment_state tables), through the store's plain SQL
// session, so SQLite and PostgreSQL take the same statements. Every change
// to a person is made only if the person's version is still the one read
// (false otherwise): a collector that lost the race reads again rather than
// overwriting another's change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enrolment_plan.h"
#include "fleet_sql.h"

namespace pq640collect {

struct AuditRow {
  std::int64_t at = 0;
  std::optional<std::string> terminal;  // none: a change made by a command
  PersonKey key;
  std::string action;
  std::optional<std::string> from_hash, to_hash;
};

struct EnrolmentState {
  std::string terminal;
  std::optional<std::int64_t> last_attempt, last_success, next_due;
  int failures = 0;
  std::int64_t refused = 0;
  std::optional<std::string> last_error;
  std::int64_t marks = 0;  // directory changes announced to it so far
};

class Directory {
 public:
  // The store's URL; the schema must be current.
  Directory(const std::string& url, bool writable);

  std::map<PersonKey, Person> People();
  std::optional<Person> Find(const PersonKey& key);
  std::map<PersonKey, std::string> Seen(const std::string& terminal);

  // A person new to the directory; false when someone added them first.
  bool Insert(const Held& held, const std::vector<std::string>& groups, const std::string& where, std::int64_t at);
  // A new version of the record (clears a conflict).
  bool Replace(const Person& person, const std::string& record_hex, const std::string& hash, const std::string& where,
               std::int64_t at);
  bool MarkConflict(const Person& person, const std::string& with);
  bool MarkRemoved(const Person& person, std::int64_t at);
  // Drops the record (templates, code, info) for good; only a removed person.
  bool Purge(const Person& person, std::int64_t at);
  bool SetGroups(const Person& person, const std::vector<std::string>& groups, std::int64_t at);

  void SetSeen(const std::string& terminal, const PersonKey& key, const std::string& hash);
  void ForgetSeen(const std::string& terminal, const PersonKey& key);
  // After a resolve: every other terminal takes the directory's version.
  void OverwriteElsewhere(const PersonKey& key, const std::string& except);

  void Audit(const AuditRow& row);
  std::vector<AuditRow> History(const PersonKey& key);

  std::vector<EnrolmentState> States();
  EnrolmentState State(const std::string& terminal);
  // A sync's start: the terminal's state, its row made first, so that a
  // change announced meanwhile is counted in `marks`.
  EnrolmentState BeginSync(const std::string& terminal);
  // In step: due again at `next_due`, unless the directory changed since
  // BeginSync read `marks` (then it stays due at once).
  void RecordSuccess(const std::string& terminal, std::int64_t started, std::int64_t next_due, std::int64_t marks);
  void RecordFailure(const std::string& terminal, const std::string& error, std::int64_t refused, std::int64_t at,
                     std::int64_t next_due, int failures);
  // The directory changed: every managed terminal (but `except`) is due now,
  // a sync in progress there included.
  void MarkDue(std::int64_t at, const std::optional<std::string>& except = std::nullopt);

  SqlSession& sql() { return *sql_; }

 private:
  std::unique_ptr<SqlSession> sql_;
};

std::string JoinGroups(const std::vector<std::string>& groups);
std::vector<std::string> SplitGroups(const std::string& text);

}  // namespace pq640collect
