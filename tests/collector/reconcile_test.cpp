// Content, not the terminal's clock: every record the terminal ever held
// reaches the database, whatever its time stamp, and nothing is deleted on a
// terminal before the database holds it. One cycle at a time, in this
// process, against simulated terminals on 127.55.30-45.x.
#include <gtest/gtest.h>

#include <ctime>

#include "schedule.h"
#include "sim_fleet.h"
#include "status_report.h"
#include "sync_cycle.h"
#include "time_zone.h"

namespace pq640collect {
namespace {

using namespace testing;

// Checks that the collector's sync cycle copies into a SQLite store every record a simulated
// terminal held, whatever its clock did, and checks the scheduling and status helpers. Collector
// writes a config into a scratch directory, opens the store with kCreate, migrates it and
// registers each configured terminal, so each test starts from an empty database. Sync runs one
// SyncTerminal cycle for one terminal, and Held reads back what the store keeps under that
// terminal's name. Between cycles a test changes the SimFleet by adding punches, moving the clock
// or clearing the log, then compares the database with the terminal's log through ExpectHeld. The
// Schedule tests call OverdueOrder, DueAt and Attention on a store or on hand-built state, with no
// terminals.
struct Collector {
  Collector(const ScratchDirectory& dir, const std::vector<std::string>& addresses, const std::string& extra = "")
      : config(ParseConfig(FleetConfig("sqlite:" + dir.path() + "/att.db", addresses, extra), dir.path() + "/c.toml")),
        store(OpenStore(config.store_url, StoreAccess::kCreate)) {
    // The Schedule test below uses the same order: migrate, then register every configured
    // terminal, before any cycle runs.
    store->Migrate();
    for (const auto& terminal : config.terminals) store->RegisterTerminal(terminal);
  }
  CycleReport Sync(int index = 0) {
    // The index is cast to size_t, so a negative index wraps to a huge value and at() throws
    // std::out_of_range instead of reading past the list.
    const CycleReport report = SyncTerminal(*store, config, config.terminals.at(static_cast<std::size_t>(index)));
    // EXPECT rather than ASSERT: a failed cycle is reported but the report is still returned, so
    // the test can inspect it.
    EXPECT_TRUE(report.ok) << report.error;
    return report;
  }
  Records Held(int index = 0, LogKind log = LogKind::kIo) {
    // Names follow the generated config, so index 0 reads "t1" and Held(1) reads "t2".
    return DatabaseLogs(*store, log)["t" + std::to_string(index + 1)];
  }
  CollectorConfig config;
  std::unique_ptr<Store> store;
};

// The database equals the union of everything the terminal ever held.
void ExpectHeld(const Records& database, const Records& ever) {
  // The size check catches a missing or duplicated record even when the sorted lists differ only
  // in length; comparing sorted copies ignores the order rows were stored in.
  EXPECT_EQ(database.size(), ever.size());
  EXPECT_TRUE(Sorted(database) == Sorted(ever)) << "the database is not every record the terminal held";
}

pq640sim::DateTime Sim(const PQ640_DateTime& time) {
  // Copies a PQ640_DateTime field by field into the simulator's DateTime, so a time built with
  // Shifted can be handed to SetClock.
  return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

std::int64_t LateRows(Store& store) {
  std::int64_t late = 0;
  // An export with a default ExportFilter visits every stored IO row, and only rows whose late
  // flag is set add one.
  store.Export(LogKind::kIo, ExportFilter{}, [&](const ExportRow& row) { late += row.late ? 1 : 0; });
  return late;
}

// The first Sync copies the whole log, so the second is idle and its request cost can be measured
// against RequestsServed.
TEST(Reconcile, IdleCycleCostsClockAndOneCountPerLog) {
  SimFleet fleet(30, 1, {.users = 10, .administrators = 1, .io_records = 2000, .admin_records = 20});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)});
  collector.Sync();
  const auto before = fleet.Terminal(0).RequestsServed();
  const CycleReport idle = collector.Sync();
  // An idle cycle reads no records from either log.
  EXPECT_EQ(idle.io_read + idle.admin_read, 0);
  EXPECT_EQ(fleet.Terminal(0).RequestsServed() - before, 3u) << "clock, IO count, administrator count";
  // A new punch costs one read more, no further count.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(fleet.Clock(0), -1), 3)});
  const auto again = fleet.Terminal(0).RequestsServed();
  const CycleReport one = collector.Sync();
  EXPECT_EQ(one.io_new, 1);
  // Four requests: the three of an idle cycle plus one read for the single new record.
  EXPECT_EQ(fleet.Terminal(0).RequestsServed() - again, 4u);
  ExpectHeld(collector.Held(), fleet.Log(0, LogKind::kIo));
}

// A one-minute schedule is set through the extra config text; four punches stamped 600 s, 86400 s,
// 10 s and 5 s before the terminal's clock are added after the first sync.
TEST(Reconcile, PunchesEnteredLateOrWrittenAfterTheirStampArriveMarkedLate) {
  SimFleet fleet(31, 1, {.users = 10, .io_records = 3000});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)}, "every = \"1m\"");
  collector.Sync();
  const auto clock = fleet.Clock(0);
  // Entered by hand 10 minutes and a day back; one written 10 s after its
  // stamp, one 5 s after (both behind the watermark by then).
  const Records late{IoRecord(Shifted(clock, -600), 4), IoRecord(Shifted(clock, -86400), 5),
                     IoRecord(Shifted(clock, -10), 6), IoRecord(Shifted(clock, -5), 7)};
  fleet.Add(0, LogKind::kIo, late);
  const CycleReport report = collector.Sync();
  // All four count as new even though each is stamped before records already stored.
  EXPECT_EQ(report.io_new, 4);
  // The report's late count and the stored late flags must agree: 4 in the cycle report, and 4
  // rows counted by LateRows.
  EXPECT_EQ(report.late, 4);
  ExpectHeld(collector.Held(), fleet.Log(0, LogKind::kIo));
  // The late mark is kept on each stored row, not only counted in the report.
  EXPECT_EQ(LateRows(*collector.store), 4);
  // Reconciled: the next idle cycle reads nothing.
  EXPECT_EQ(collector.Sync().io_read, 0);
}

// The clock goes a day ahead, then to 2099, then back near the true time; punches under each clock
// must all reach the store.
TEST(Reconcile, ClockAheadThenCorrectedWithoutSetClockLosesNothing) {
  SimFleet fleet(32, 1, {.users = 10, .io_records = 500});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)});
  collector.Sync();
  const auto right = fleet.Clock(0);
  // A day ahead (and once in 2099), punches under the wrong clock.
  fleet.SetClock(0, Sim(Shifted(right, 86400)));
  // Stamped one second before the clock that is a day ahead.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(right, 86400 - 1), 8)});
  collector.Sync();
  fleet.SetClock(0, {99, 6, 1, 8, 0, 0});
  // One second before the 2099 clock set just above.
  fleet.Add(0, LogKind::kIo, {IoRecord(PQ640_DateTime{99, 6, 1, 7, 59, 59}, 9)});
  collector.Sync();
  // Corrected by hand: punches after the correction lie behind the watermark.
  fleet.SetClock(0, Sim(Shifted(right, 60)));
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(right, 50), 10), IoRecord(Shifted(right, 55), 11)});
  const CycleReport report = collector.Sync();
  // Both count as new, though each is older than the newest stored stamp.
  EXPECT_EQ(report.io_new, 2);
  ASSERT_FALSE(report.notes.empty());
  EXPECT_NE(report.notes[0].find("clock jumped back"), std::string::npos) << report.notes[0];
  ExpectHeld(collector.Held(), fleet.Log(0, LogKind::kIo));
  const auto status = collector.store->Status();
  // The store keeps a clock event on the terminal's status row as well as the cycle note.
  ASSERT_TRUE(status[0].clock_event.has_value());
}

// The clock is set an hour behind, then reset to the year 2000; neither move may hide punches from
// the collector.
TEST(Reconcile, ClockBehindOrResetTo2000LosesNothing) {
  SimFleet fleet(33, 1, {.users = 10, .io_records = 500});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)});
  collector.Sync();
  const auto clock = fleet.Clock(0);
  fleet.SetClock(0, Sim(Shifted(clock, -3600)));
  // Stamped 3500 s before the old clock, so 100 s after the terminal's new clock, which is 3600 s
  // behind.
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(clock, -3500), 12)});
  collector.Sync();
  // A power cut resets the clock to 2000-01-01.
  fleet.SetClock(0, {0, 1, 1, 0, 1, 0});
  // Stamped 00:00:10 and 00:00:20, both before the reset clock's 00:01:00 and decades before every
  // stored record.
  fleet.Add(0, LogKind::kIo, {IoRecord(PQ640_DateTime{0, 1, 1, 0, 0, 10}, 13), IoRecord(PQ640_DateTime{0, 1, 1, 0, 0, 20}, 14)});
  const CycleReport report = collector.Sync();
  EXPECT_EQ(report.io_new, 2);
  ExpectHeld(collector.Held(), fleet.Log(0, LogKind::kIo));
}

// Clears the IO log through the simulator model, as another tool would, then adds one punch; only
// that punch may be new.
TEST(Reconcile, LogClearedByAnotherToolThenOnePunch) {
  SimFleet fleet(34, 1, {.users = 10, .io_records = 800});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)});
  // Read before the first sync; the added punch is stamped 3 s before it.
  const auto clock = fleet.Clock(0);
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(clock, -3), 15)});  // on the watermark second
  collector.Sync();
  // Taken before the clear: everything the database must keep, to which the new punch is added
  // below.
  Records ever = fleet.Log(0, LogKind::kIo);
  // Takes a copy of the simulator's stored records, empties the IO log in it and writes it back,
  // leaving the other stored records as they were.
  auto stored = fleet.Terminal(0).Snapshot().stored;
  stored.io_records.clear();
  fleet.Terminal(0).Model().SetStoredRecords(std::move(stored));
  // The clock is read again here, and the punch is again 3 s before it.
  const Records punch{IoRecord(Shifted(fleet.Clock(0), -3), 16)};
  fleet.Add(0, LogKind::kIo, punch);
  ever.insert(ever.end(), punch.begin(), punch.end());
  EXPECT_EQ(collector.Sync().io_new, 1);
  ExpectHeld(collector.Held(), ever);
  // The cleared log is remembered as seen: later idle cycles read nothing.
  EXPECT_EQ(collector.Sync().io_read, 0);
}

// With keep_on_terminal at 60 s, a unit swapped in at the same address with a clock behind the old
// one must have its punches stored before any prune removes them.
TEST(Reconcile, SwappedUnitWithASlowClockIsCollectedBeforeAnyPrune) {
  SimFleet fleet(35, 1, {.users = 10, .io_records = 300});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)}, "keep_on_terminal = \"60s\"");
  // Taken before the first sync: the 300 generated records the old unit held.
  Records ever = fleet.Log(0, LogKind::kIo);
  collector.Sync();
  // The replacement unit at the same address: its own empty log, a clock 30 s
  // behind, and three punches before the collector sees it.
  const auto clock = fleet.Clock(0);
  auto stored = fleet.Terminal(0).Snapshot().stored;
  stored.io_records.clear();
  fleet.Terminal(0).Model().SetStoredRecords(std::move(stored));
  // The old unit's clock runs a day and 30 s on, so the following cycle prunes against that time.
  fleet.SetClock(0, Sim(Shifted(clock, 30 + 86400)));
  collector.Sync();  // prunes everything older than 60 s on the old clock's watermark
  fleet.SetClock(0, Sim(Shifted(clock, 86400)));  // the swap: 30 s behind
  // Stamped 100, 90 and 80 s before the new clock, which are 130, 120 and 110 s before the old
  // unit's last clock: all older than the 60 s keep window measured from it.
  const Records punches{IoRecord(Shifted(clock, 86400 - 100), 17), IoRecord(Shifted(clock, 86400 - 90), 18),
                        IoRecord(Shifted(clock, 86400 - 80), 19)};
  fleet.Add(0, LogKind::kIo, punches);
  ever.insert(ever.end(), punches.begin(), punches.end());
  EXPECT_EQ(collector.Sync().io_new, 3);
  ExpectHeld(collector.Held(), ever);
  // 120 s past the new clock's base, 90 s past the old unit's last clock, so the next prune is
  // due.
  fleet.SetClock(0, Sim(Shifted(clock, 86400 + 120)));  // the next prune is due
  collector.Sync();
  // Pruning removed records from the terminal only; the database still holds all of them.
  ExpectHeld(collector.Held(), ever);
  EXPECT_TRUE(fleet.Log(0, LogKind::kIo).empty()) << "held records are pruned once stored";
}

// With keep_on_terminal at 0 s, a punch stamped two days back must be stored, then pruned, and the
// cycle must still succeed.
TEST(Reconcile, BackDatedPunchWithPruningIsCollectedThenPrunedNeverAFailure) {
  SimFleet fleet(36, 1, {.users = 10, .io_records = 1000});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)}, "keep_on_terminal = \"0s\"");
  collector.Sync();
  Records ever = collector.Held();
  // The first cycle stored all 1000 generated records.
  ASSERT_EQ(ever.size(), 1000u);
  // With nothing kept, fewer than 10 records are left on the terminal after the first cycle's
  // prune.
  EXPECT_LT(fleet.Log(0, LogKind::kIo).size(), 10u);
  const auto clock = fleet.Clock(0);
  const Records back{IoRecord(Shifted(clock, -2 * 86400), 20)};
  fleet.Add(0, LogKind::kIo, back);
  ever.insert(ever.end(), back.begin(), back.end());
  fleet.SetClock(0, Sim(Shifted(clock, 3700)));  // a prune is due again
  const CycleReport report = collector.Sync();
  EXPECT_EQ(report.io_new, 1);
  ExpectHeld(collector.Held(), ever);
  for (const RawRecord& raw : fleet.Log(0, LogKind::kIo)) EXPECT_NE(raw, back[0]) << "pruned once held";
  // The stored failure counter stays at 0, so the back-dated punch did not count as a failed
  // cycle.
  EXPECT_EQ(collector.store->State("t1").failures, 0);
  EXPECT_TRUE(collector.Sync().ok);
}

// Removes the SQLite file under an open store; the next cycle must fail and must not prune
// anything from the terminal.
TEST(Reconcile, ADeletedDatabaseFileStopsCommitsAndPruning) {
  SimFleet fleet(37, 1, {.users = 10, .io_records = 600});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)}, "keep_on_terminal = \"0s\"");
  collector.Sync();
  // Records left on the terminal after the first cycle's prune; the later check allows exactly one
  // more, the added punch.
  const std::size_t on_terminal = fleet.Log(0, LogKind::kIo).size();
  std::remove((dir.path() + "/att.db").c_str());
  fleet.Add(0, LogKind::kIo, {IoRecord(Shifted(fleet.Clock(0), -1), 21)});
  fleet.SetClock(0, Sim(Shifted(fleet.Clock(0), 3700)));
  // Calls SyncTerminal directly instead of Sync, because Sync expects success and this cycle must
  // fail.
  const CycleReport report = SyncTerminal(*collector.store, collector.config, collector.config.terminals[0]);
  EXPECT_FALSE(report.ok);
  EXPECT_NE(report.error.find("was deleted"), std::string::npos) << report.error;
  EXPECT_EQ(fleet.Log(0, LogKind::kIo).size(), on_terminal + 1) << "nothing may be pruned into a deleted file";
  // kWrite does not create a missing file, so reopening the deleted database throws StoreError.
  EXPECT_THROW(OpenStore(collector.config.store_url, StoreAccess::kWrite), StoreError);
}

// A terminal renamed in the config is refused unless renamed_from names its stored name; with it,
// its records move to the new name, and one address under two names fails to parse.
TEST(Reconcile, RenameKeepsRecordsAndOneAddressUnderTwoNamesIsRefused) {
  SimFleet fleet(38, 1, {.users = 10, .io_records = 100});
  ScratchDirectory dir;
  {
    // This inner scope ends the first collector and its Store before the file is reopened below
    // with kWrite.
    Collector collector(dir, {fleet.Address(0)});
    collector.Sync();
  }
  const std::string url = "sqlite:" + dir.path() + "/att.db";
  // A hand-written config with one terminal "gate" at the address stored as "t1".
  const std::string renamed = "[store]\nurl = \"" + url + "\"\n[[terminal]]\nname = \"gate\"\ntcp = \"" +
                              fleet.Address(0) + "\"\n";
  auto store = OpenStore(url, StoreAccess::kWrite);
  // Renamed in the config alone: refused, with the way out.
  const CollectorConfig bare = ParseConfig(renamed, dir.path() + "/c.toml");
  try {
    store->RegisterTerminal(bare.terminals[0]);
    ADD_FAILURE() << "a second name for a stored terminal was accepted";
  } catch (const StoreError& error) {
    // The error text names the exact renamed_from line to add.
    EXPECT_NE(std::string(error.what()).find("renamed_from = \"t1\""), std::string::npos) << error.what();
  }
  // The appended key lands in the last table, the [[terminal]] for "gate".
  const CollectorConfig config = ParseConfig(renamed + "renamed_from = \"t1\"\n", dir.path() + "/c.toml");
  store->RegisterTerminal(config.terminals[0]);
  const CycleReport report = SyncTerminal(*store, config, config.terminals[0]);
  ASSERT_TRUE(report.ok) << report.error;
  // Records kept under the new name count as already seen, so nothing is read again.
  EXPECT_EQ(report.io_read, 0);
  const auto held = DatabaseLogs(*store, LogKind::kIo);
  EXPECT_EQ(held.count("t1"), 0u);
  ExpectHeld(held.at("gate"), fleet.Log(0, LogKind::kIo));
  // A second [[terminal]] with the same tcp address is a ConfigError when the text is parsed,
  // before any store is opened.
  EXPECT_THROW(ParseConfig(renamed + "[[terminal]]\nname = \"twice\"\ntcp = \"" + fleet.Address(0) + "\"\n", "c.toml"),
               ConfigError);
}

// collect_from limits the first sync to records from that day on, and ResyncTerminal later fills
// in an earlier span.
TEST(Reconcile, CollectFromStartsTheFirstSyncAndResyncFillsASpan) {
  SimFleet fleet(39, 1, {.users = 10, .io_records = 3000});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0)}, "collect_from = \"2026-03-10\"");
  collector.Sync();
  Records after;
  for (const RawRecord& raw : fleet.Log(0, LogKind::kIo)) {
    // The string comparison follows time order as long as TimeText starts with the year-month-day
    // form that the literal uses.
    if (TimeText(RecordTime(raw)) >= "2026-03-10") after.push_back(raw);
  }
  // Both bounds ensure the cut falls inside the generated log, so the test really drops some
  // records and keeps some.
  ASSERT_GT(after.size(), 100u);
  ASSERT_LT(after.size(), 3000u);
  ExpectHeld(collector.Held(), after);
  EXPECT_EQ(collector.Sync().io_read, 0) << "records before collect_from are not a difference";
  // The second ParseTimeText argument, true, gives the end of 2026-03-09, so the filled span runs
  // from the start of 03-01 up to, but not including, 03-10, as the loop below counts.
  const std::int64_t filled = ResyncTerminal(*collector.store, collector.config, collector.config.terminals[0],
                                             *ParseTimeText("2026-03-01"), *ParseTimeText("2026-03-09", true));
  Records expected = after;
  for (const RawRecord& raw : fleet.Log(0, LogKind::kIo)) {
    const std::string at = TimeText(RecordTime(raw));
    if (at >= "2026-03-01" && at < "2026-03-10") expected.push_back(raw);
  }
  // The return value is the number of records added: those stamped 03-01 through 03-09.
  EXPECT_EQ(filled, static_cast<std::int64_t>(expected.size() - after.size()));
  ExpectHeld(collector.Held(), expected);
}

// Commit order across terminals fixes seq: t2's 200 rows are numbered first, then t1's 200, then
// t2's one new punch, so 401 rows in all.
TEST(Reconcile, SequenceNumbersFollowCommitOrder) {
  SimFleet fleet(40, 2, {.users = 10, .io_records = 200});
  ScratchDirectory dir;
  Collector collector(dir, {fleet.Address(0), fleet.Address(1)});
  collector.Sync(1);
  collector.Sync(0);
  fleet.Add(1, LogKind::kIo, {IoRecord(Shifted(fleet.Clock(1), -1), 22)});
  collector.Sync(1);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  ExportFilter filter;
  // An after_seq of 0 pages from the start.
  filter.after_seq = 0;
  collector.store->Export(LogKind::kIo, filter, [&](const ExportRow& row) { rows.emplace_back(row.seq, row.terminal); });
  ASSERT_EQ(rows.size(), 401u);
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].first, rows[i].first);
  EXPECT_EQ(rows[0].second, "t2");
  EXPECT_EQ(rows[200].second, "t1");
  EXPECT_EQ(rows[400].second, "t2") << "the last commit numbers highest";
  // Paging after the 400th row's seq returns only the 401st, so after_seq excludes its own row.
  filter.after_seq = rows[399].first;
  std::size_t paged = 0;
  collector.store->Export(LogKind::kIo, filter, [&](const ExportRow&) { ++paged; });
  EXPECT_EQ(paged, 1u);
}

}  // namespace
}  // namespace pq640collect

namespace pq640collect {
namespace {

using namespace testing;

// Every 300 s: t1 finished 60 s ago, due in 240 s; t2 finished 3600 s ago, due 3300 s ago; t3
// finished 600 s ago, due 300 s ago; so the order is t2, t3, t1, which is indexes 1, 2, 0.
TEST(Schedule, TheMostOverdueTerminalComesFirstNotTheFirstListed) {
  ScratchDirectory dir;
  const CollectorConfig config = ParseConfig(
      FleetConfig("sqlite:" + dir.path() + "/att.db", {"127.55.45.1", "127.55.45.2", "127.55.45.3"}, "every = \"5m\""),
      dir.path() + "/c.toml");
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  for (const auto& terminal : config.terminals) store->RegisterTerminal(terminal);
  const std::int64_t now = std::time(nullptr);
  for (const auto& [name, at] : {std::pair{"t1", now - 60}, std::pair{"t2", now - 3600}, std::pair{"t3", now - 600}}) {
    CycleCommit commit;
    commit.terminal = name;
    commit.finished_at = at;
    commit.next_due = at + 300;
    store->Commit(commit);
  }
  EXPECT_EQ(OverdueOrder(*store, config), (std::vector<std::size_t>{1, 2, 0}));
  // A changed `every` counts at once: due is the last success plus the current one.
  CollectorConfig hourly = config;
  hourly.terminals[1].every = std::chrono::seconds(7200);
  // t2 at 7200 s is now due in 3600 s, not at its committed next_due, so the order becomes t3, t1,
  // t2, which is indexes 2, 0, 1.
  EXPECT_EQ(OverdueOrder(*store, hourly), (std::vector<std::size_t>{2, 0, 1}));
}

// DueAt counts start to start from last_attempt, and a recorded back-off after a failure takes
// precedence.
TEST(Schedule, CyclesAreEveryApartStartToStartAndAFailureWaitsItsBackOff) {
  TerminalConfig terminal;
  terminal.every = std::chrono::seconds(5);
  SyncState state;
  EXPECT_EQ(DueAt(terminal, state), 0) << "never synced: due at once";
  // A slow cycle (started at 1000, done at 1004) does not push the next one out.
  state.last_attempt = 1000;
  state.last_success = 1004;
  state.next_due = 1005;
  // 1005 is the start at 1000 plus 5, not the finish at 1004 plus 5.
  EXPECT_EQ(DueAt(terminal, state), 1005);
  terminal.every = std::chrono::seconds(60);
  // 1060 is last_attempt 1000 plus the new 60 s.
  EXPECT_EQ(DueAt(terminal, state), 1060) << "a reloaded `every` counts at once";
  // A failure after it: its back-off, not the success, sets the time.
  state.last_attempt = 1070;
  state.failures = 2;
  state.next_due = 1130;
  // After the failure at 1070 the stored next_due of 1130 is used.
  EXPECT_EQ(DueAt(terminal, state), 1130);
}

// With every at 300 s, a success 599 s ago is not flagged and one 601 s ago is; drift of 120 s at
// a 120 s maximum is not flagged and -121 is, so its size is compared, whatever its sign.
TEST(Schedule, StatusFlagsFailingOverdueAndDrift) {
  const std::int64_t now = 1'000'000;
  TerminalStatus row;
  row.every_seconds = 300;
  row.max_drift_seconds = 120;
  row.last_success = now - 300 - 299;
  row.clock_drift = 120;
  EXPECT_TRUE(Attention(row, now).empty());
  row.last_success = now - 300 - 301;
  row.clock_drift = -121;
  EXPECT_EQ(Attention(row, now), (std::vector<std::string>{"overdue", "drift"}));
  // The same row makes the whole fleet check true.
  EXPECT_TRUE(AnyFailingOrOverdue({row}, now));
  row.last_success = now;
  row.failures = 2;
  row.next_due = now + 60;
  row.clock_drift = 0;
  // A recent success with two failures and a back-off in the future gives only "failing", not
  // "overdue".
  EXPECT_EQ(Attention(row, now), (std::vector<std::string>{"failing"}));
}

}  // namespace
}  // namespace pq640collect
