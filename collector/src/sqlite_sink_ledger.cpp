// The sink ledger on the SQLite database, on a connection of its own.
#include <sqlite3.h>

#include "file_claim.h"
#include "sink_queries.h"
#include "sqlite_statement.h"

namespace pq640collect {
namespace {

using namespace sink_sql;

// Every method works on db_, this ledger's own connection. Only Advance and ImportEmployees open
// explicit transactions; every other statement commits on its own.
class SqliteSinkLedger : public SinkLedger {
 public:
  SqliteSinkLedger(const std::string& path, bool read_only) : path_(path) {
    // Neither flag set includes SQLITE_OPEN_CREATE, so a missing database file fails to open
    // instead of being created.
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // A failed open can still leave a handle that must be closed; a null handle means SQLite
      // could not allocate one.
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("SQLite: cannot open " + path + ": " + message);
    }
    // Waits up to 60 s for another connection's write lock instead of failing at once.
    sqlite3_busy_timeout(db_, 60000);
  }
  ~SqliteSinkLedger() override { sqlite3_close(db_); }
  // A copy would close the same handle twice.
  SqliteSinkLedger(const SqliteSinkLedger&) = delete;
  SqliteSinkLedger& operator=(const SqliteSinkLedger&) = delete;

  void RegisterSink(const std::string& sink) override {
    // An existing cursor is left untouched, so registering the sink again does not rewind it.
    Statement insert(db_, "INSERT INTO sink_state (sink) VALUES (?) ON CONFLICT (sink) DO NOTHING");
    insert.Bind(1, sink).Step();
  }

  SinkState State(const std::string& sink) override {
    Statement query(db_, "SELECT last_seq, last_attempt, last_success, failures, last_error, next_attempt "
                         "FROM sink_state WHERE sink = ?");
    query.Bind(1, sink);
    SinkState state;
    // With no row, the defaults are returned: cursor 0, no failures.
    if (!query.Step()) return state;
    state.last_seq = query.Integer(0);
    state.last_attempt = query.OptionalInteger(1);
    state.last_success = query.OptionalInteger(2);
    state.failures = static_cast<int>(query.Integer(3));
    state.last_error = query.OptionalText(4);
    state.next_attempt = query.OptionalInteger(5);
    return state;
  }

  std::vector<Punch> PunchesAfter(std::int64_t after, const std::vector<std::string>& terminals,
                                  std::size_t limit) override {
    Statement query(db_, PunchesAfterQuery(terminals.size()).c_str());
    // Binds in placeholder order: the cursor, each terminal, then the limit.
    int index = 1;
    query.Bind(index++, after);
    for (const auto& terminal : terminals) query.Bind(index++, terminal);
    query.Bind(index, static_cast<std::int64_t>(limit));
    return Punches(query);
  }

  std::vector<Punch> RetryQueue(const std::string& sink, std::size_t limit) override {
    Statement query(db_, RetryQueueQuery().c_str());
    query.Bind(1, sink).Bind(2, static_cast<std::int64_t>(limit));
    return Punches(query);
  }

  bool Advance(const std::string& sink, const SinkProgress& progress, std::int64_t at) override {
    // IMMEDIATE takes the write lock before the cursor is read. No other deliverer can move the
    // cursor between the check against from_seq and the writes.
    Execute("BEGIN IMMEDIATE");
    try {
      Statement cursor(db_, "SELECT last_seq FROM sink_state WHERE sink = ?");
      cursor.Bind(1, sink);
      // A missing row or a moved cursor rolls back with nothing written and returns false.
      if (!cursor.Step() || cursor.Integer(0) != progress.from_seq) {
        Execute("ROLLBACK");
        return false;
      }
      Statement update(db_, "UPDATE sink_state SET last_seq = ?, last_attempt = ?, last_success = ?, failures = 0, "
                            "last_error = NULL, next_attempt = NULL WHERE sink = ?");
      // Any committed stretch clears the failure count, error and back-off, even one whose punches
      // were all parked.
      update.Bind(1, progress.to_seq).Bind(2, at).Bind(3, at).Bind(4, sink).Step();
      Statement park(db_, kParkedUpsert);
      for (const ParkedEntry& entry : progress.parked) {
        // The prepared statement is reused for each entry; Reset must come before the new
        // bindings.
        park.Reset();
        park.Bind(1, sink).Bind(2, entry.seq).Bind(3, entry.punch_id);
        // Punches that were never sent are stored with a NULL status.
        if (entry.http_status) park.Bind(4, std::int64_t{*entry.http_status}); else park.BindNull(4);
        park.Bind(5, entry.answer).Bind(6, at).Step();
      }
      Statement done(db_, "DELETE FROM parked_punches WHERE sink = ? AND seq = ?");
      // Retries the receiver accepted leave the table.
      for (const std::int64_t seq : progress.retries_accepted) {
        done.Reset();
        done.Bind(1, sink).Bind(2, seq).Step();
      }
      Execute("COMMIT");
      return true;
    } catch (...) {
      // The result of the rollback is ignored, so the original exception is what propagates.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void RecordFailure(const std::string& sink, const std::string& error, std::int64_t at, std::int64_t next_attempt,
                     int failures) override {
    Statement update(db_, "UPDATE sink_state SET last_attempt = ?, last_error = ?, next_attempt = ?, failures = ? "
                          "WHERE sink = ?");
    update.Bind(1, at).Bind(2, error).Bind(3, next_attempt).Bind(4, std::int64_t{failures}).Bind(5, sink).Step();
  }

  // The backlog counts punches past the cursor plus retries waiting. oldest_collected takes the
  // smaller of the oldest collected_at past the cursor and the earliest parked_at among retries;
  // for example 1000 and 900 give 900.
  SinkStatus Status(const SinkConfig& sink) override {
    SinkStatus status;
    status.sink = sink.name;
    status.state = State(sink.name);
    Statement backlog(db_, BacklogQuery(sink.terminals.size()).c_str());
    int index = 1;
    backlog.Bind(index++, status.state.last_seq);
    for (const auto& terminal : sink.terminals) backlog.Bind(index++, terminal);
    backlog.Step();
    status.backlog = backlog.Integer(0);
    status.oldest_collected = backlog.OptionalInteger(1);
    Statement parked(db_, "SELECT COUNT(*) FILTER (WHERE state = 'parked'), COUNT(*) FILTER (WHERE state = 'retry'), "
                          "MIN(parked_at) FILTER (WHERE state = 'retry') FROM parked_punches WHERE sink = ?");
    parked.Bind(1, sink.name).Step();
    status.parked = parked.Integer(0);
    // Retries count toward the backlog but not toward status.parked.
    status.backlog += parked.Integer(1);
    if (const auto retry = parked.OptionalInteger(2)) {
      status.oldest_collected = std::min(status.oldest_collected.value_or(*retry), *retry);
    }
    return status;
  }

  std::vector<ParkedPunch> Parked(const std::optional<std::string>& sink) override {
    Statement query(db_, ParkedQuery(sink.has_value()).c_str());
    if (sink) query.Bind(1, *sink);
    std::vector<ParkedPunch> rows;
    while (query.Step()) rows.push_back(ReadParked(query));
    return rows;
  }

  std::int64_t MarkParked(const std::optional<std::string>& sink, const std::optional<std::string>& id,
                          const std::string& state) override {
    // A null sink or id matches every row. Only rows still 'parked' change, so rows already marked
    // 'retry' or 'skipped' stay as they are.
    Statement update(db_, "UPDATE parked_punches SET state = ? WHERE state = 'parked' AND (? IS NULL OR sink = ?) "
                          "AND (? IS NULL OR punch_id = ?)");
    update.Bind(1, state).Bind(2, sink).Bind(3, sink).Bind(4, id).Bind(5, id).Step();
    // The number of rows changed by the UPDATE just run on this connection.
    return sqlite3_changes(db_);
  }

  std::int64_t ImportEmployees(const std::vector<std::pair<std::uint32_t, std::string>>& rows,
                               std::int64_t at) override {
    // The import is all or nothing. The count returned is rows.size(), which includes duplicate
    // user IDs in the input.
    Execute("BEGIN IMMEDIATE");
    try {
      Statement upsert(db_, "INSERT INTO employees (user_id, employee, imported_at) VALUES (?, ?, ?) "
                            "ON CONFLICT (user_id) DO UPDATE SET employee = excluded.employee, "
                            "imported_at = excluded.imported_at");
      for (const auto& [user, employee] : rows) {
        upsert.Reset();
        upsert.Bind(1, std::int64_t{user}).Bind(2, employee).Bind(3, at).Step();
      }
      Execute("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    return static_cast<std::int64_t>(rows.size());
  }

  std::unique_ptr<Claim> TryClaimSink(const std::string& sink) override {
    // A byte no terminal name starts with keeps sinks and terminals apart.
    return TryFileClaim(path_ + ".claims", "\x01sink:" + sink);
  }

 private:
  void Execute(const char* sql) { ExecuteSql(db_, sql); }

  // Steps the query to its end, reading each row in kPunchColumns order.
  static std::vector<Punch> Punches(Statement& query) {
    std::vector<Punch> punches;
    while (query.Step()) punches.push_back(ReadPunch(query));
    return punches;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<SinkLedger> OpenSqliteSinkLedger(const std::string& path, bool read_only) {
  return std::make_unique<SqliteSinkLedger>(path, read_only);
}

}  // namespace pq640collect
