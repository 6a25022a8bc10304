// A renamed terminal keeps its enrolment rows: what was last seen on it, its
// sync state, its audit trail and the people's "changed where" and
// "conflict with" that name it. Without this the renamed terminal would look
// empty to the directory: every person re-added, every conflict orphaned.
#pragma once

#include <string>

#include "fleet_sql.h"

namespace pq640collect {

// Inside the rename's transaction, on its connection; the same statements
// on SQLite and PostgreSQL.
void MoveEnrolments(SqlSession& sql, const std::string& from, const std::string& to);

// "gate-1,gate-2" with every element equal to `from` (and only whole
// elements) named `to`.
std::string RenameInList(const std::string& list, const std::string& from, const std::string& to);

}  // namespace pq640collect
