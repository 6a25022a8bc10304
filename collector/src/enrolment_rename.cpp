#include "enrolment_rename.h"

#include <algorithm>

#include "directory.h"

namespace pq640collect {

std::string RenameInList(const std::string& list, const std::string& from, const std::string& to) {
  std::vector<std::string> names = SplitGroups(list);
  for (std::string& name : names) {
    if (name == from) name = to;
  }
  return JoinGroups(names);
}

void MoveEnrolments(SqlSession& sql, const std::string& from, const std::string& to) {
  // No stored terminal is called `to` (the rename checked): rows under that
  // name describe a unit that is gone, while `from`'s describe the unit
  // that carries the name from now on.
  for (const char* table : {"enrolment_seen", "enrolment_state"}) {
    sql.Exec(std::string("DELETE FROM ") + table + " WHERE terminal = $1", {to});
    sql.Exec(std::string("UPDATE ") + table + " SET terminal = $1 WHERE terminal = $2", {to, from});
  }
  sql.Exec("UPDATE enrolment_audit SET terminal = $1 WHERE terminal = $2", {to, from});
  // A new version, so that a collector holding the old row re-reads it
  // rather than writing the old name back.
  sql.Exec("UPDATE people SET changed_where = $1, version = version + 1 WHERE changed_where = $2", {to, from});
  for (const SqlRow& row : sql.Rows("SELECT kind, id, conflict_with FROM people WHERE conflict_with IS NOT NULL")) {
    const std::string list = row[2].value_or("");
    const std::vector<std::string> names = SplitGroups(list);
    if (std::find(names.begin(), names.end(), from) == names.end()) continue;
    const std::string renamed = RenameInList(list, from, to);
    sql.Exec("UPDATE people SET conflict_with = $1, version = version + 1 WHERE kind = $2 AND id = $3",
             {renamed, row[0], row[1]});
  }
}

}  // namespace pq640collect
