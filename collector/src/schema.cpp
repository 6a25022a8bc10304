#include "schema.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>

namespace pq640collect {
namespace {

// Written once in SQLite's words; PostgreSQL differs only in the type of the
// raw bytes. Times are text "YYYY-MM-DD hh:mm:ss" in both, so comparisons and
// exports behave the same everywhere; host instants are Unix seconds.
const std::vector<Migration>& SqliteMigrations() {
  static const std::vector<Migration> migrations = {
      {1,
       {R"(CREATE TABLE terminals (
             name TEXT PRIMARY KEY,
             link TEXT NOT NULL,
             terminal_id INTEGER NOT NULL,
             time_zone TEXT))",
        R"(CREATE TABLE io_records (
             terminal TEXT NOT NULL REFERENCES terminals(name),
             local_time TEXT NOT NULL,
             utc_time TEXT,
             user_id BIGINT NOT NULL,
             verification INTEGER NOT NULL,
             in_out INTEGER NOT NULL,
             work_code BIGINT NOT NULL,
             raw BLOB NOT NULL,
             twin INTEGER NOT NULL,
             collected_at BIGINT NOT NULL,
             PRIMARY KEY (terminal, raw, twin)))",
        "CREATE INDEX io_records_by_time ON io_records (terminal, local_time)",
        "CREATE INDEX io_records_by_export ON io_records (local_time)",
        R"(CREATE TABLE admin_records (
             terminal TEXT NOT NULL REFERENCES terminals(name),
             local_time TEXT NOT NULL,
             utc_time TEXT,
             admin_id BIGINT NOT NULL,
             operation INTEGER NOT NULL,
             target_user_id BIGINT NOT NULL,
             raw BLOB NOT NULL,
             twin INTEGER NOT NULL,
             collected_at BIGINT NOT NULL,
             PRIMARY KEY (terminal, raw, twin)))",
        "CREATE INDEX admin_records_by_time ON admin_records (terminal, local_time)",
        R"(CREATE TABLE sync_state (
             terminal TEXT PRIMARY KEY REFERENCES terminals(name),
             io_watermark TEXT,
             admin_watermark TEXT,
             io_pruned_through TEXT,
             admin_pruned_through TEXT,
             last_attempt BIGINT,
             last_success BIGINT,
             next_due BIGINT,
             failures INTEGER NOT NULL DEFAULT 0,
             last_error TEXT,
             clock_drift BIGINT))"}},
      // Content reconciliation and a cursor for consumers: every row gets a
      // sequence number in commit order (row_sequence is taken inside each
      // inserting transaction, so a later commit always numbers higher);
      // rows that arrived out of time order are marked late; a repeated DST
      // hour is marked instead of silently given one offset.
      {2,
       {"ALTER TABLE io_records ADD COLUMN seq BIGINT",
        "ALTER TABLE io_records ADD COLUMN late INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE io_records ADD COLUMN utc_ambiguous INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE admin_records ADD COLUMN seq BIGINT",
        "ALTER TABLE admin_records ADD COLUMN late INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE admin_records ADD COLUMN utc_ambiguous INTEGER NOT NULL DEFAULT 0",
        "CREATE TABLE row_sequence (last BIGINT NOT NULL)",
        "@NUMBER_OLD_ROWS@",
        "CREATE INDEX io_records_by_seq ON io_records (seq)",
        "CREATE INDEX admin_records_by_seq ON admin_records (seq)",
        "ALTER TABLE sync_state ADD COLUMN io_seen BIGINT",
        "ALTER TABLE sync_state ADD COLUMN admin_seen BIGINT",
        "ALTER TABLE sync_state ADD COLUMN clock_event TEXT",
        "ALTER TABLE terminals ADD COLUMN every_seconds BIGINT",
        "ALTER TABLE terminals ADD COLUMN max_drift_seconds BIGINT"}},
      // Delivery to HR systems: a key per terminal that outlives renames (a
      // punch's id is built on it), the user-to-employee map, and per sink a
      // cursor over seq with the punches a receiver refused.
      {3,
       {"ALTER TABLE terminals ADD COLUMN uid TEXT",
        "@TERMINAL_UIDS@",
        R"(CREATE TABLE employees (
             user_id BIGINT PRIMARY KEY,
             employee TEXT NOT NULL,
             imported_at BIGINT NOT NULL))",
        R"(CREATE TABLE sink_state (
             sink TEXT PRIMARY KEY,
             last_seq BIGINT NOT NULL DEFAULT 0,
             last_attempt BIGINT,
             last_success BIGINT,
             failures INTEGER NOT NULL DEFAULT 0,
             last_error TEXT,
             next_attempt BIGINT))",
        R"(CREATE TABLE parked_punches (
             sink TEXT NOT NULL,
             seq BIGINT NOT NULL,
             punch_id TEXT NOT NULL,
             http_status INTEGER,
             answer TEXT NOT NULL,
             parked_at BIGINT NOT NULL,
             state TEXT NOT NULL DEFAULT 'parked',
             PRIMARY KEY (sink, seq)))"}},
      // What the fleet views and alerts need beyond the records: the cycle
      // duration histogram (counts per bucket, fleet-wide, so collectors
      // sharing a store add up) and the alert conditions already announced,
      // so a restarted collector does not announce them again.
      {4,
       {R"(CREATE TABLE cycle_durations (
             bucket INTEGER PRIMARY KEY,
             cycles BIGINT NOT NULL,
             seconds DOUBLE PRECISION NOT NULL))",
        R"(CREATE TABLE alert_state (
             subject TEXT NOT NULL,
             condition TEXT NOT NULL,
             detail TEXT,
             since BIGINT NOT NULL,
             announced INTEGER NOT NULL DEFAULT 0,
             PRIMARY KEY (subject, condition)))",
        // status counts late rows per terminal: without this it reads every
        // row of the fleet (40 s at ten million punches), with it only the late ones.
        "CREATE INDEX io_records_late ON io_records (terminal) WHERE late <> 0"}},
      // The enrolment directory: each user and administrator as the terminal
      // sent it (the wire form, in hex, so both databases take it word for
      // word), its groups, a hash of the record, where and when it changed;
      // `version` counts its changes, so two collectors never overwrite each
      // other's. Per managed terminal the hash last seen there (or
      // "overwrite" after a resolve), the trail of every change, and each
      // terminal's enrolment sync state.
      {5,
       {R"(CREATE TABLE people (
             kind TEXT NOT NULL,
             id BIGINT NOT NULL,
             record TEXT,
             hash TEXT,
             group_names TEXT NOT NULL,
             changed_at BIGINT NOT NULL,
             changed_where TEXT NOT NULL,
             removed INTEGER NOT NULL DEFAULT 0,
             conflict_with TEXT,
             version BIGINT NOT NULL DEFAULT 1,
             PRIMARY KEY (kind, id)))",
        R"(CREATE TABLE enrolment_seen (
             terminal TEXT NOT NULL,
             kind TEXT NOT NULL,
             id BIGINT NOT NULL,
             hash TEXT NOT NULL,
             PRIMARY KEY (terminal, kind, id)))",
        R"(CREATE TABLE enrolment_audit (
             at BIGINT NOT NULL,
             terminal TEXT,
             kind TEXT NOT NULL,
             id BIGINT NOT NULL,
             action TEXT NOT NULL,
             from_hash TEXT,
             to_hash TEXT))",
        "CREATE INDEX enrolment_audit_by_person ON enrolment_audit (kind, id)",
        R"(CREATE TABLE enrolment_state (
             terminal TEXT PRIMARY KEY,
             last_attempt BIGINT,
             last_success BIGINT,
             next_due BIGINT,
             failures INTEGER NOT NULL DEFAULT 0,
             refused INTEGER NOT NULL DEFAULT 0,
             last_error TEXT))"}},
      // Counts the directory changes announced to each terminal, so a sync
      // that read the directory before a change does not record itself in
      // step over it (and leave the change waiting a whole interval).
      {6, {"ALTER TABLE enrolment_state ADD COLUMN marks BIGINT NOT NULL DEFAULT 0"}},
  };
  return migrations;
}

// Rows stored before version 2 are numbered in the order they were stored.
std::vector<std::string> NumberOldRows(Dialect dialect) {
  if (dialect == Dialect::kSqlite) {
    return {"UPDATE io_records SET seq = rowid",
            "UPDATE admin_records SET seq = rowid + (SELECT COALESCE(MAX(rowid), 0) FROM io_records)",
            "INSERT INTO row_sequence (last) VALUES ((SELECT COALESCE(MAX(seq), 0) FROM io_records) + "
            "(SELECT COALESCE(MAX(seq), 0) FROM admin_records))"};
  }
  return {"UPDATE io_records r SET seq = n.s FROM (SELECT ctid AS c, row_number() OVER (ORDER BY collected_at, "
          "local_time) AS s FROM io_records) n WHERE r.ctid = n.c",
          "UPDATE admin_records r SET seq = n.s + (SELECT COUNT(*) FROM io_records) FROM (SELECT ctid AS c, "
          "row_number() OVER (ORDER BY collected_at, local_time) AS s FROM admin_records) n WHERE r.ctid = n.c",
          "INSERT INTO row_sequence (last) VALUES ((SELECT COUNT(*) FROM io_records) + "
          "(SELECT COUNT(*) FROM admin_records))"};
}

// Terminals stored before version 3 get their key; later ones get it when
// they are registered.
std::string TerminalUids(Dialect dialect) {
  return dialect == Dialect::kSqlite
             ? "UPDATE terminals SET uid = lower(hex(randomblob(8))) WHERE uid IS NULL"
             : "UPDATE terminals SET uid = substr(md5(random()::TEXT || clock_timestamp()::TEXT || name), 1, 16) "
               "WHERE uid IS NULL";
}

}  // namespace

std::string NewTerminalUid() {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | std::uint64_t{source()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<Migration> Migrations(Dialect dialect) {
  std::vector<Migration> migrations = SqliteMigrations();
  for (auto& migration : migrations) {
    std::vector<std::string> statements;
    for (const auto& statement : migration.statements) {
      if (statement == "@TERMINAL_UIDS@") {
        statements.push_back(TerminalUids(dialect));
        continue;
      }
      if (statement != "@NUMBER_OLD_ROWS@") {
        statements.push_back(statement);
        continue;
      }
      for (auto& numbering : NumberOldRows(dialect)) statements.push_back(std::move(numbering));
    }
    migration.statements = std::move(statements);
  }
  if (dialect == Dialect::kPostgres) {
    static const std::regex blob("\\bBLOB\\b");
    for (auto& migration : migrations) {
      for (auto& statement : migration.statements) statement = std::regex_replace(statement, blob, "BYTEA");
    }
  }
  return migrations;
}

}  // namespace pq640collect
