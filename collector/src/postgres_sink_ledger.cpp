// The sink ledger on PostgreSQL, on a connection of its own. A sink is
// claimed with a session advisory lock, so two collectors never deliver to
// one sink at once; the cursor row is also locked while it moves.
#include "postgres_connection.h"
#include "sink_queries.h"

namespace pq640collect {

// Declared here so OpenSinkLedger below can hand a sqlite: URL to the SQLite ledger, with the
// scheme already removed.
std::unique_ptr<SinkLedger> OpenSqliteSinkLedger(const std::string& path, bool read_only);

namespace {

using namespace postgres;
using namespace sink_sql;

// One row of a result, read like a SQLite statement's row.
class RowCells {
 public:
  // Pairs a result with one row index so that ReadPunch and ReadParked can read cells by column
  // alone. It keeps a reference, so the Result must outlive it.
  RowCells(const Result& result, int row) : result_(result), row_(row) {}
  std::string Text(int column) const { return result_.Text(row_, column); }
  std::optional<std::string> OptionalText(int column) const { return result_.OptionalText(row_, column); }
  std::int64_t Integer(int column) const { return result_.Integer(row_, column); }
  std::optional<std::int64_t> OptionalInteger(int column) const { return result_.OptionalInteger(row_, column); }
  // The column arrives as text and FromHex turns it into bytes, so a query feeding this reader
  // must return the raw bytes hex-encoded.
  RawRecord Raw(int column) const { return FromHex(result_.Text(row_, column)); }

 private:
  const Result& result_;
  int row_;
};

// An array literal's element as written: quotes and backslashes escaped,
// so an employee named with either arrives as written.
std::string ArrayElement(const std::string& text) {
  // Example: the name a"b\c becomes a\"b\\c, which the array literal reads back as a"b\c.
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

class PostgresSinkLedger : public SinkLedger {
 public:
  PostgresSinkLedger(const std::string& url, bool read_only) : db_(url, read_only) {}

  void RegisterSink(const std::string& sink) override {
    // A sink registered again keeps its row as it is, so its cursor and failure history survive a
    // restart.
    db_.Exec("INSERT INTO sink_state (sink) VALUES ($1) ON CONFLICT (sink) DO NOTHING", {sink});
  }

  SinkState State(const std::string& sink) override {
    const auto result = db_.Query("SELECT last_seq, last_attempt, last_success, failures, last_error, next_attempt "
                                  "FROM sink_state WHERE sink = $1",
                                  {sink});
    SinkState state;
    // A sink with no row reads as a default SinkState rather than as an error.
    if (result->Rows() == 0) return state;
    state.last_seq = result->Integer(0, 0);
    state.last_attempt = result->OptionalInteger(0, 1);
    state.last_success = result->OptionalInteger(0, 2);
    state.failures = static_cast<int>(result->Integer(0, 3));
    state.last_error = result->OptionalText(0, 4);
    state.next_attempt = result->OptionalInteger(0, 5);
    return state;
  }

  std::vector<Punch> PunchesAfter(std::int64_t after, const std::vector<std::string>& terminals,
                                  std::size_t limit) override {
    // The parameter order must match the placeholders of the query built for terminals.size():
    // with two terminals the values are after, t1, t2, limit, four in all.
    Params params{std::to_string(after)};
    for (const auto& terminal : terminals) params.push_back(terminal);
    params.push_back(std::to_string(limit));
    return Punches(*db_.Query(Numbered(PunchesAfterQuery(terminals.size())), params));
  }

  std::vector<Punch> RetryQueue(const std::string& sink, std::size_t limit) override {
    return Punches(*db_.Query(Numbered(RetryQueueQuery()), {sink, std::to_string(limit)}));
  }

  bool Advance(const std::string& sink, const SinkProgress& progress, std::int64_t at) override {
    bool moved = false;
    db_.InTransaction([&] {
      // FOR UPDATE holds the cursor row until commit. The cursor only moves if it still stands at
      // from_seq. If stored last_seq is 55 and progress.from_seq is 40, nothing is written and
      // Advance returns false.
      const auto cursor = db_.Query("SELECT last_seq FROM sink_state WHERE sink = $1 FOR UPDATE", {sink});
      if (cursor->Rows() == 0 || cursor->Integer(0, 0) != progress.from_seq) return;
      const std::string now = std::to_string(at);
      // A success clears the failure count, the error and the backoff time, and stamps both
      // last_attempt and last_success with the same time.
      db_.Exec("UPDATE sink_state SET last_seq = $1, last_attempt = $2, last_success = $2, failures = 0, "
               "last_error = NULL, next_attempt = NULL WHERE sink = $3",
               {std::to_string(progress.to_seq), now, sink});
      // A missing HTTP status is written as NULL.
      for (const ParkedEntry& entry : progress.parked) {
        db_.Exec(Numbered(kParkedUpsert),
                 {sink, std::to_string(entry.seq), entry.punch_id,
                  entry.http_status ? std::optional(std::to_string(*entry.http_status)) : std::nullopt, entry.answer,
                  now});
      }
      // Retried punches the sink has now accepted leave the parked table.
      for (const std::int64_t seq : progress.retries_accepted) {
        db_.Exec("DELETE FROM parked_punches WHERE sink = $1 AND seq = $2", {sink, std::to_string(seq)});
      }
      // Set only after every statement in the transaction has run, so an early return leaves it
      // false.
      moved = true;
    });
    return moved;
  }

  void RecordFailure(const std::string& sink, const std::string& error, std::int64_t at, std::int64_t next_attempt,
                     int failures) override {
    // last_seq is not touched, so the same punches are offered again at next_attempt. The failure
    // count is whatever the caller passes.
    db_.Exec("UPDATE sink_state SET last_attempt = $1, last_error = $2, next_attempt = $3, failures = $4 "
             "WHERE sink = $5",
             {std::to_string(at), error, std::to_string(next_attempt), std::to_string(failures), sink});
  }

  SinkStatus Status(const SinkConfig& sink) override {
    SinkStatus status;
    status.sink = sink.name;
    status.state = State(sink.name);
    // The backlog counts punches beyond the cursor on the sink's own terminals. last_seq is $1 and
    // the terminals follow in order.
    Params params{std::to_string(status.state.last_seq)};
    for (const auto& terminal : sink.terminals) params.push_back(terminal);
    const auto backlog = db_.Query(Numbered(BacklogQuery(sink.terminals.size())), params);
    status.backlog = backlog->Integer(0, 0);
    status.oldest_collected = backlog->OptionalInteger(0, 1);
    // One scan gives three values: the parked count, the retry count and the oldest parked_at
    // among retries.
    const auto parked = db_.Query("SELECT COUNT(*) FILTER (WHERE state = 'parked'), COUNT(*) FILTER (WHERE state = "
                                  "'retry'), MIN(parked_at) FILTER (WHERE state = 'retry') FROM parked_punches "
                                  "WHERE sink = $1",
                                  {sink.name});
    status.parked = parked->Integer(0, 0);
    // Entries waiting for retry still await delivery, so they count toward the backlog.
    status.backlog += parked->Integer(0, 1);
    if (const auto retry = parked->OptionalInteger(0, 2)) {
      // The earlier of the two times wins. A backlog oldest of 1000 and a retry of 900 gives 900.
      // With no backlog, the retry time is used alone.
      status.oldest_collected = std::min(status.oldest_collected.value_or(*retry), *retry);
    }
    return status;
  }

  std::vector<ParkedPunch> Parked(const std::optional<std::string>& sink) override {
    Params params;
    // The sink parameter is added only when a sink is given, matching the query that ParkedQuery
    // picks for that case.
    if (sink) params.push_back(*sink);
    const auto result = db_.Query(Numbered(ParkedQuery(sink.has_value())), params);
    std::vector<ParkedPunch> rows;
    for (int i = 0; i < result->Rows(); ++i) rows.push_back(ReadParked(RowCells(*result, i)));
    return rows;
  }

  std::int64_t MarkParked(const std::optional<std::string>& sink, const std::optional<std::string>& id,
                          const std::string& state) override {
    // A missing sink or id is sent as NULL, and the typed NULL test then matches every row. Only
    // rows still in state 'parked' change. The result is the number of rows updated.
    return db_.Query("UPDATE parked_punches SET state = $1 WHERE state = 'parked' AND ($2::TEXT IS NULL OR sink = $2) "
                     "AND ($3::TEXT IS NULL OR punch_id = $3)",
                     {state, sink, id})
        ->Affected();
  }

  std::int64_t ImportEmployees(const std::vector<std::pair<std::uint32_t, std::string>>& rows,
                               std::int64_t at) override {
    // Two parallel arrays, which unnest pairs by position. User ids are digits and go as they are;
    // names are escaped for the array literal.
    std::vector<std::optional<std::string>> users, employees;
    for (const auto& [user, employee] : rows) {
      users.push_back(std::to_string(user));
      employees.push_back(ArrayElement(employee));
    }
    // A re-imported user id overwrites the stored name and import time.
    db_.Exec("INSERT INTO employees (user_id, employee, imported_at) SELECT u::BIGINT, e, $3 FROM "
             "unnest($1::TEXT[], $2::TEXT[]) AS x(u, e) ON CONFLICT (user_id) DO UPDATE SET "
             "employee = excluded.employee, imported_at = excluded.imported_at",
             {ArrayLiteral(users), ArrayLiteral(employees), std::to_string(at)});
    // The number of input pairs, counted before the statement, not the number of rows the database
    // changed.
    return static_cast<std::int64_t>(rows.size());
  }

  std::unique_ptr<Claim> TryClaimSink(const std::string& sink) override {
    // The prefix gives a sink a different key text from a terminal of the same name, whose claim
    // uses the bare name.
    return db_.TryClaim(LockKey("\x01sink:" + sink));
  }

 private:
  static std::vector<Punch> Punches(const Result& result) {
    std::vector<Punch> punches;
    for (int i = 0; i < result.Rows(); ++i) punches.push_back(ReadPunch(RowCells(result, i)));
    return punches;
  }

  Connection db_;
};

}  // namespace

std::unique_ptr<SinkLedger> OpenPostgresSinkLedger(const std::string& url, bool read_only) {
  return std::make_unique<PostgresSinkLedger>(url, read_only);
}

std::unique_ptr<SinkLedger> OpenSinkLedger(const std::string& url, bool read_only) {
  // rfind at position 0 is a prefix test. For example, "sqlite:/data/l.db" opens "/data/l.db",
  // since the seven characters of "sqlite:" are cut off. Any other URL goes to PostgreSQL.
  if (url.rfind("sqlite:", 0) == 0) {
    return OpenSqliteSinkLedger(url.substr(7), read_only);
  }
  return OpenPostgresSinkLedger(url, read_only);
}

}  // namespace pq640collect
