// A plain SQL session on the store for the fleet views and alerts (serve,
// metrics, the page, alert state): a few read queries and small writes that
// both databases take word for word, placeholders written $1, $2, ... in
// order. Apart from the Store so the collection path stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace pq640collect {
namespace postgres {
class Connection;
}

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

class SqlSession {
 public:
  virtual ~SqlSession() = default;
  // Every row of the result, each cell as text (NULL as nothing). Throws StoreError.
  virtual std::vector<SqlRow> Rows(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) { Rows(sql, params); }
  // Runs `body`, whose statements go through this session, as one
  // transaction; whatever it throws rolls it back and goes on.
  virtual void InTransaction(const std::function<void()>& body) = 0;
};

// "sqlite:PATH" or a PostgreSQL URL. A read-only session never writes; the
// SQLite file must exist either way (only `run` creates it).
std::unique_ptr<SqlSession> OpenSqlSession(const std::string& url, bool writable);
// The same over a connection a Store holds and outlives: a worker adds to the
// fleet's tables without a second connection to the database.
std::unique_ptr<SqlSession> BorrowSqlSession(sqlite3* db, bool writable);
std::unique_ptr<SqlSession> BorrowSqlSession(postgres::Connection& connection);
// The same inside a transaction the Store has begun and holds the process's
// write turn for: its statements join that transaction (taking the turn
// again would wait for ourselves).
std::unique_ptr<SqlSession> BorrowSqlSessionInTransaction(sqlite3* db);

std::int64_t IntegerCell(const SqlValue& cell, std::int64_t absent = 0);

}  // namespace pq640collect
