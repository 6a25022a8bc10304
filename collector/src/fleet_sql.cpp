/*
 * Implements SqlSession over SQLite and PostgreSQL. OpenSqlSession chooses by URL prefix, and the
 * Borrow functions wrap a connection owned elsewhere that is never closed here. On writable SQLite
 * sessions each statement takes the process-wide SqliteWriteTurn, while a transaction takes it
 * once for its whole body; a session borrowed inside a transaction skips it. Cells come back as
 * optional text, and IntegerCell turns them into numbers.
 */
#include "fleet_sql.h"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>

#include "postgres_connection.h"
#include "sqlite_statement.h"
#include "store.h"

namespace pq640collect {
namespace {

class SqliteSession : public SqlSession {
 public:
  SqliteSession(const std::string& path, bool writable) : writable_(writable) {
    // A missing file gets its own message. Neither open flag includes SQLITE_OPEN_CREATE, so this
    // call never creates the file.
    if (!std::filesystem::exists(path)) {
      throw StoreError("SQLite: there is no database at " + path + " (pq640-collect run creates it)");
    }
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // sqlite3_open_v2 leaves the handle null only when it could not allocate one; any other
      // failed open still needs sqlite3_close.
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("SQLite: cannot open " + path + ": " + message);
    }
    // The collector's workers write the same file; wait for them as they wait for each other.
    sqlite3_busy_timeout(db_, 60000);
  }
  // Borrowed: owned_ false leaves the handle open on destruction, and in_transaction true skips
  // the write turn.
  SqliteSession(sqlite3* borrowed, bool writable, bool in_transaction = false)
      : db_(borrowed), writable_(writable), owned_(false), in_transaction_(in_transaction) {}
  ~SqliteSession() override {
    if (owned_) sqlite3_close(db_);
  }
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  std::vector<SqlRow> Rows(const std::string& sql, const std::vector<SqlValue>& params) override {
    std::unique_lock<std::mutex> turn;
    // Every statement on a writable session takes the turn, reads included, and holds it until the
    // rows are collected. Read-only sessions never take it.
    if (writable_ && !in_transaction_) turn = std::unique_lock(SqliteWriteTurn());
    Statement statement(db_, sql.c_str());
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite parameters are numbered from 1, so params[0] binds to $1.
      const int index = static_cast<int>(i + 1);
      if (params[i]) {
        statement.Bind(index, *params[i]);
      } else {
        statement.BindNull(index);
      }
    }
    std::vector<SqlRow> rows;
    const int columns = statement.Columns();
    while (statement.Step()) {
      SqlRow row;
      for (int column = 0; column < columns; ++column) row.push_back(statement.OptionalText(column));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void InTransaction(const std::function<void()>& body) override {
    // The process's write turn for the whole transaction: a worker waiting
    // for it must not hold SQLite's write lock we need, nor we its turn.
    std::lock_guard turn(SqliteWriteTurn());
    // BEGIN IMMEDIATE takes SQLite's write lock up front. in_transaction_ then lets Rows in `body`
    // skip the turn this thread already holds, since std::mutex is not recursive.
    ExecuteSql(db_, "BEGIN IMMEDIATE");
    in_transaction_ = true;
    try {
      body();
      ExecuteSql(db_, "COMMIT");
      in_transaction_ = false;
    } catch (...) {
      in_transaction_ = false;
      // The result of ROLLBACK is ignored so that the original exception is the one rethrown.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

 private:
  sqlite3* db_ = nullptr;
  bool writable_;
  bool owned_ = true;
  bool in_transaction_ = false;
};

class PostgresSession : public SqlSession {
 public:
  // owned_ is declared before connection_, so it is built first and connection_ can refer to it.
  PostgresSession(const std::string& url, bool writable)
      : owned_(std::make_unique<postgres::Connection>(url, !writable)), connection_(*owned_) {}
  explicit PostgresSession(postgres::Connection& borrowed) : connection_(borrowed) {}

  std::vector<SqlRow> Rows(const std::string& sql, const std::vector<SqlValue>& params) override {
    const auto result = connection_.Query(sql, params);
    std::vector<SqlRow> rows;
    const int columns = result->Columns();
    for (int row = 0; row < result->Rows(); ++row) {
      SqlRow cells;
      for (int column = 0; column < columns; ++column) cells.push_back(result->OptionalText(row, column));
      rows.push_back(std::move(cells));
    }
    return rows;
  }

  void InTransaction(const std::function<void()>& body) override { connection_.InTransaction(body); }

 private:
  std::unique_ptr<postgres::Connection> owned_;
  postgres::Connection& connection_;
};

}  // namespace

std::unique_ptr<SqlSession> OpenSqlSession(const std::string& url, bool writable) {
  // Strips the 7-character "sqlite:" prefix; e.g. "sqlite:data.db" opens "data.db".
  if (url.rfind("sqlite:", 0) == 0) return std::make_unique<SqliteSession>(url.substr(7), writable);
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    return std::make_unique<PostgresSession>(url, writable);
  }
  throw StoreError("unknown store URL \"" + url + "\": use sqlite:FILE or postgresql://...");
}

std::unique_ptr<SqlSession> BorrowSqlSession(sqlite3* db, bool writable) {
  return std::make_unique<SqliteSession>(db, writable);
}

std::unique_ptr<SqlSession> BorrowSqlSessionInTransaction(sqlite3* db) {
  return std::make_unique<SqliteSession>(db, true, true);
}

std::unique_ptr<SqlSession> BorrowSqlSession(postgres::Connection& connection) {
  return std::make_unique<PostgresSession>(connection);
}

std::int64_t IntegerCell(const SqlValue& cell, std::int64_t absent) {
  // NULL or empty text gives `absent`. Other text goes to std::stoll, which throws when the text
  // is not a number.
  if (!cell || cell->empty()) return absent;
  return std::stoll(*cell);
}

}  // namespace pq640collect
