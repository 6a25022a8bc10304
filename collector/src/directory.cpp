/*
 * Maps the enrolment tables to typed rows through plain SQL with $n parameters. Reads go through
 * PersonFrom and StateFrom, which rely on the column order of their SELECTs. Each change to people
 * adds `version = $n` to its WHERE and RETURNING version, so an empty result means another writer
 * changed the row first and the method returns false. In enrolment_state, MarkDue increments
 * marks, BeginSync makes the row and reads marks, and RecordSuccess sets the later next_due only
 * if marks still equals that read.
 */
#include "directory.h"

#include <sstream>

namespace pq640collect {
namespace {

// PersonFrom reads these by position, so the order here is its index order.
constexpr const char* kPersonColumns =
    "kind, id, record, hash, group_names, removed, conflict_with, version, changed_at, changed_where";

std::string Text(std::int64_t value) { return std::to_string(value); }

Person PersonFrom(const SqlRow& row) {
  Person person;
  // An unknown kind name falls back to a user; the id is cast down to 32 bits.
  person.key = {KindFromName(row[0].value_or("")).value_or(PersonKind::kUser),
                static_cast<std::uint32_t>(IntegerCell(row[1]))};
  person.record_hex = row[2];
  person.hash = row[3];
  person.groups = SplitGroups(row[4].value_or(""));
  person.removed = IntegerCell(row[5]) != 0;
  person.conflict_with = row[6];
  person.version = IntegerCell(row[7], 1);
  person.changed_at = IntegerCell(row[8]);
  person.changed_where = row[9].value_or("");
  return person;
}

EnrolmentState StateFrom(const SqlRow& row) {
  EnrolmentState state;
  state.terminal = row[0].value_or("");
  // Null columns stay empty optionals, so a terminal never tried is not the same as one tried at
  // time 0.
  if (row[1]) state.last_attempt = IntegerCell(row[1]);
  if (row[2]) state.last_success = IntegerCell(row[2]);
  if (row[3]) state.next_due = IntegerCell(row[3]);
  state.failures = static_cast<int>(IntegerCell(row[4]));
  state.refused = IntegerCell(row[5]);
  state.last_error = row[6];
  state.marks = IntegerCell(row[7]);
  return state;
}

}  // namespace

std::string JoinGroups(const std::vector<std::string>& groups) {
  std::string text;
  // {"a","b"} gives "a,b"; an empty list gives "".
  for (const std::string& group : groups) text += (text.empty() ? "" : ",") + group;
  return text;
}

std::vector<std::string> SplitGroups(const std::string& text) {
  std::vector<std::string> groups;
  std::istringstream in(text);
  // Empty pieces are dropped: "a,,b," gives {"a","b"}, and "" gives no groups.
  for (std::string group; std::getline(in, group, ',');) {
    if (!group.empty()) groups.push_back(group);
  }
  return groups;
}

Directory::Directory(const std::string& url, bool writable) : sql_(OpenSqlSession(url, writable)) {}

std::map<PersonKey, Person> Directory::People() {
  std::map<PersonKey, Person> people;
  for (const SqlRow& row : sql_->Rows(std::string("SELECT ") + kPersonColumns + " FROM people")) {
    Person person = PersonFrom(row);
    // emplace keeps the first row for a key, and the ON CONFLICT (kind, id) clauses below rely on
    // that pair being unique.
    people.emplace(person.key, std::move(person));
  }
  return people;
}

std::optional<Person> Directory::Find(const PersonKey& key) {
  const auto rows = sql_->Rows(std::string("SELECT ") + kPersonColumns + " FROM people WHERE kind = $1 AND id = $2",
                               {KindName(key.first), Text(key.second)});
  if (rows.empty()) return std::nullopt;
  return PersonFrom(rows[0]);
}

std::map<PersonKey, std::string> Directory::Seen(const std::string& terminal) {
  std::map<PersonKey, std::string> seen;
  for (const SqlRow& row : sql_->Rows("SELECT kind, id, hash FROM enrolment_seen WHERE terminal = $1", {terminal})) {
    const auto kind = KindFromName(row[0].value_or(""));
    // Rows with a kind name KindFromName does not know are skipped.
    if (kind) seen[{*kind, static_cast<std::uint32_t>(IntegerCell(row[1]))}] = row[2].value_or("");
  }
  return seen;
}

bool Directory::Insert(const Held& held, const std::vector<std::string>& groups, const std::string& where,
                       std::int64_t at) {
  // DO NOTHING returns no row when the person exists, so RETURNING turns the clash into false.
  return !sql_->Rows("INSERT INTO people (kind, id, record, hash, group_names, changed_at, changed_where) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (kind, id) DO NOTHING RETURNING version",
                     {KindName(held.key.first), Text(held.key.second), held.record_hex, held.hash, JoinGroups(groups),
                      Text(at), where})
              .empty();
}

bool Directory::Replace(const Person& person, const std::string& record_hex, const std::string& hash,
                        const std::string& where, std::int64_t at) {
  // If this caller read version 3 and another writer has since made it 4, the WHERE matches
  // nothing and the call returns false; the caller must read again.
  return !sql_->Rows("UPDATE people SET record = $1, hash = $2, changed_at = $3, changed_where = $4, "
                     "conflict_with = NULL, version = version + 1 "
                     "WHERE kind = $5 AND id = $6 AND version = $7 RETURNING version",
                     {record_hex, hash, Text(at), where, KindName(person.key.first), Text(person.key.second),
                      Text(person.version)})
              .empty();
}

bool Directory::MarkConflict(const Person& person, const std::string& with) {
  return !sql_->Rows("UPDATE people SET conflict_with = $1, version = version + 1 "
                     "WHERE kind = $2 AND id = $3 AND version = $4 RETURNING version",
                     {with, KindName(person.key.first), Text(person.key.second), Text(person.version)})
              .empty();
}

bool Directory::MarkRemoved(const Person& person, std::int64_t at) {
  // The row stays, flagged removed; only Purge drops its record.
  return !sql_->Rows("UPDATE people SET removed = 1, conflict_with = NULL, changed_at = $1, changed_where = 'directory', "
                     "version = version + 1 WHERE kind = $2 AND id = $3 AND version = $4 RETURNING version",
                     {Text(at), KindName(person.key.first), Text(person.key.second), Text(person.version)})
              .empty();
}

bool Directory::Purge(const Person& person, std::int64_t at) {
  // The `removed <> 0` guard also returns false for a person not yet removed, as it does for a
  // stale version.
  return !sql_->Rows("UPDATE people SET record = NULL, hash = NULL, changed_at = $1, changed_where = 'directory', "
                     "version = version + 1 WHERE kind = $2 AND id = $3 AND version = $4 AND removed <> 0 "
                     "RETURNING version",
                     {Text(at), KindName(person.key.first), Text(person.key.second), Text(person.version)})
              .empty();
}

bool Directory::SetGroups(const Person& person, const std::vector<std::string>& groups, std::int64_t at) {
  return !sql_->Rows("UPDATE people SET group_names = $1, changed_at = $2, changed_where = 'directory', "
                     "version = version + 1 WHERE kind = $3 AND id = $4 AND version = $5 RETURNING version",
                     {JoinGroups(groups), Text(at), KindName(person.key.first), Text(person.key.second),
                      Text(person.version)})
              .empty();
}

void Directory::SetSeen(const std::string& terminal, const PersonKey& key, const std::string& hash) {
  // Upsert: the first sighting inserts a row, a later one replaces the hash.
  sql_->Exec("INSERT INTO enrolment_seen (terminal, kind, id, hash) VALUES ($1, $2, $3, $4) "
             "ON CONFLICT (terminal, kind, id) DO UPDATE SET hash = excluded.hash",
             {terminal, KindName(key.first), Text(key.second), hash});
}

void Directory::ForgetSeen(const std::string& terminal, const PersonKey& key) {
  sql_->Exec("DELETE FROM enrolment_seen WHERE terminal = $1 AND kind = $2 AND id = $3",
             {terminal, KindName(key.first), Text(key.second)});
}

void Directory::OverwriteElsewhere(const PersonKey& key, const std::string& except) {
  // Only terminals with a seen row for this person get kOverwrite; a terminal with no row is
  // unaffected.
  sql_->Exec("UPDATE enrolment_seen SET hash = $1 WHERE kind = $2 AND id = $3 AND terminal <> $4",
             {kOverwrite, KindName(key.first), Text(key.second), except});
}

void Directory::Audit(const AuditRow& row) {
  sql_->Exec("INSERT INTO enrolment_audit (at, terminal, kind, id, action, from_hash, to_hash) "
             "VALUES ($1, $2, $3, $4, $5, $6, $7)",
             {Text(row.at), row.terminal, KindName(row.key.first), Text(row.key.second), row.action, row.from_hash,
              row.to_hash});
}

std::vector<AuditRow> Directory::History(const PersonKey& key) {
  std::vector<AuditRow> rows;
  for (const SqlRow& row : sql_->Rows("SELECT at, terminal, action, from_hash, to_hash FROM enrolment_audit "
                                      "WHERE kind = $1 AND id = $2 ORDER BY at, action",
                                      {KindName(key.first), Text(key.second)})) {
    // History leaves the key out of the SELECT and sets it from the argument.
    rows.push_back({IntegerCell(row[0]), row[1], key, row[2].value_or(""), row[3], row[4]});
  }
  return rows;
}

std::vector<EnrolmentState> Directory::States() {
  std::vector<EnrolmentState> states;
  for (const SqlRow& row : sql_->Rows("SELECT terminal, last_attempt, last_success, next_due, failures, refused, "
                                      "last_error, marks FROM enrolment_state ORDER BY terminal")) {
    states.push_back(StateFrom(row));
  }
  return states;
}

EnrolmentState Directory::State(const std::string& terminal) {
  const auto rows = sql_->Rows("SELECT terminal, last_attempt, last_success, next_due, failures, refused, last_error, "
                               "marks FROM enrolment_state WHERE terminal = $1",
                               {terminal});
  // A terminal with no row gets a default state holding only its name; nothing is inserted.
  if (rows.empty()) {
    EnrolmentState state;
    state.terminal = terminal;
    return state;
  }
  return StateFrom(rows[0]);
}

EnrolmentState Directory::BeginSync(const std::string& terminal) {
  // The row must exist before marks is read, or a MarkDue during the sync would find no row to
  // count on.
  sql_->Exec("INSERT INTO enrolment_state (terminal) VALUES ($1) ON CONFLICT (terminal) DO NOTHING", {terminal});
  return State(terminal);
}

void Directory::RecordSuccess(const std::string& terminal, std::int64_t started, std::int64_t next_due,
                              std::int64_t marks) {
  // One statement: a mark that lands while it waits for the row is seen here.
  // SQLite numbers parameters in the order they first appear.
  sql_->Exec("UPDATE enrolment_state SET last_attempt = $1, last_success = $1, failures = 0, refused = 0, "
             "last_error = NULL, next_due = CASE WHEN marks = $2 THEN $3 ELSE next_due END WHERE terminal = $4",
             {Text(started), Text(marks), Text(next_due), terminal});
}

void Directory::RecordFailure(const std::string& terminal, const std::string& error, std::int64_t refused,
                              std::int64_t at, std::int64_t next_due, int failures) {
  // Upsert that leaves last_success and marks as they were.
  sql_->Exec("INSERT INTO enrolment_state (terminal, last_attempt, next_due, failures, refused, last_error) "
             "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (terminal) DO UPDATE SET last_attempt = excluded.last_attempt, "
             "next_due = excluded.next_due, failures = excluded.failures, refused = excluded.refused, "
             "last_error = excluded.last_error",
             {terminal, Text(at), Text(next_due), Text(failures), Text(refused), error});
}

void Directory::MarkDue(std::int64_t at, const std::optional<std::string>& except) {
  // With no `except`, `terminal <> ''` selects every terminal with a non-empty name. Only
  // terminals that already have a row are marked. next_due only moves earlier: 500 with `at` 300
  // becomes 300, null becomes `at`, and 200 stays.
  sql_->Exec("UPDATE enrolment_state SET marks = marks + 1, "
             "next_due = CASE WHEN next_due IS NULL OR next_due > $1 THEN $1 ELSE next_due END WHERE terminal <> $2",
             {Text(at), except.value_or("")});
}

}  // namespace pq640collect
