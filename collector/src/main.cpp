// pq640-collect: collects the attendance (IO) and administrator logs of a
// fleet of terminals into SQLite or PostgreSQL, incrementally and exactly once.
#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>

#include "alert_watch.h"
#include "command_messages.h"
#include "config_file.h"
#include "delivery_commands.h"
#include "delivery_service.h"
#include "enrolment_schedule.h"
#include "enrolment_status.h"
#include "people_commands.h"
#include "record_export.h"
#include "serve_http.h"
#include "status_report.h"
#include "store.h"
#include "sync_cycle.h"
#include "usage_messages.h"
#include "worker_pool.h"

#ifndef PQ640_VERSION
// Builds that do not define PQ640_VERSION still answer --version, with this text.
#define PQ640_VERSION "(unversioned build)"
#endif

namespace {

using namespace pq640collect;

// Bad arguments, a bad config or an unknown terminal name; store errors exit 1 instead.
constexpr int kExitUsage = 2;
// status: a terminal is failing or overdue (for monitoring).
constexpr int kExitAttention = 3;

// status and export only read: never create, never migrate, never write.
std::unique_ptr<Store> OpenForReading(const CollectorConfig& config) {
  // Only read-only access and the schema check: unlike rename and resync, nothing here calls
  // Migrate.
  auto store = OpenStore(config.store_url, StoreAccess::kReadOnly);
  store->RequireCurrentSchema();
  return store;
}

// Prints the fleet as a table or JSON and returns 3 when a terminal is failing or overdue or a
// sink needs attention; in table mode the enrolment status can also set it, while in JSON mode
// that status only goes into the text.
int Status(const CollectorConfig& config, bool json) {
  const auto store = OpenForReading(config);
  const auto rows = store->Status();
  std::vector<SinkStatus> sinks;
  // Sink states are read only with sinks configured; the loop below pairs sinks[i] with
  // config.sinks[i] by position.
  if (!config.sinks.empty()) sinks = SinkStatuses(*OpenSinkLedger(config.store_url, true), config);
  const std::int64_t now = std::time(nullptr);
  bool attention = AnyFailingOrOverdue(rows, now);
  // A sink counts when SinkAttention returns any non-empty text for it.
  for (std::size_t i = 0; i < sinks.size(); ++i) attention |= !SinkAttention(sinks[i], config.sinks[i], now).empty();
  if (json) {
    std::cout << WithEnrolmentStatus(StatusJsonText(rows, sinks, config, now), config);
  } else {
    PrintStatusTable(rows, now, std::cout);
    if (!sinks.empty()) {
      std::cout << "\n";
      PrintSinkTable(sinks, config, now, std::cout);
    }
    attention |= PrintEnrolmentStatus(config, std::cout);
  }
  return attention ? kExitAttention : 0;
}

// `run`: secrets checked and the database prepared before anything starts;
// then a process per sink and one for the alerts beside the collection, or
// with --once a delivery and an alert check after it. The processes are
// forked here, before RunCollector starts the worker threads: a fork copies
// only the calling thread, and a lock another thread held would stay locked.
int Run(const CollectorConfig& config, const RunOptions& run) {
  // Installed before the processes below are forked.
  InstallSignalHandlers();
  // A store from before enrolments may be readable by others; managed
  // terminals fill it with templates. Sites without them keep their mode.
  if (AnyManaged(config)) TightenStoreFile(config.store_url);
  PrepareDelivery(config);
  // Destroyed last: after --once, its check sees what the delivery left.
  const AlertWatcher alerts(config, run.once);
  DeliveryService delivery;
  // Without --once the delivery runs beside the collection; with it, nothing is started here and
  // DeliverOnce runs afterwards.
  if (!run.once) delivery.Start(config);
  int status = RunCollector(config, run);
  // Called in both cases, after the collector returns.
  delivery.Stop();
  // Exit codes are merged bitwise: a collector status of 1 with a delivery status of 2 gives 3.
  if (run.once && !config.sinks.empty()) status |= DeliverOnce(config);
  return status;
}

// The export options as parsed; after stays -1 when --after is absent, and only a value of 0 or
// more becomes filter.after_seq.
struct ExportArguments {
  std::string since, until, terminal;
  std::int64_t after = -1;
  bool json = false, admin = false, extra = false;
};

// Sets `field` from a local time argument; false (with a message) when it is not one.
bool TimeBound(const std::string& option, const std::string& text, bool end_of_day, std::string& field) {
  // An empty argument leaves the bound unset, so that side of the range stays open.
  if (text.empty()) return true;
  const auto time = ParseTimeText(text, end_of_day);
  if (!time) {
    std::cerr << "pq640-collect: " << option << ": " << TimeArgumentProblem(text) << "\n";
    return false;
  }
  // The filter gets TimeText of the parsed time, not the user's text, so the shorter accepted
  // forms all end up in one form.
  field = TimeText(*time);
  return true;
}

// Checks both time bounds before opening the store, so a typo exits 2 without touching the
// database.
int Export(const CollectorConfig& config, const ExportArguments& arguments) {
  ExportFilter filter;
  if (!TimeBound("--since", arguments.since, false, filter.since) ||
      !TimeBound("--until", arguments.until, true, filter.until)) {
    return kExitUsage;
  }
  if (arguments.after >= 0) filter.after_seq = arguments.after;
  const auto store = OpenForReading(config);
  if (!arguments.terminal.empty()) {
    // An empty export for a misspelt name would look like a quiet day.
    std::set<std::string> known;
    // Names from the config and from the store both count, so a terminal dropped from the config
    // but still holding records can be exported.
    for (const auto& terminal : config.terminals) known.insert(terminal.name);
    for (const auto& row : store->Status()) known.insert(row.name);
    if (!known.contains(arguments.terminal)) {
      std::cerr << "pq640-collect: --terminal: " << UnknownTerminalMessage(arguments.terminal, known) << "\n";
      return kExitUsage;
    }
    filter.terminal = arguments.terminal;
  }
  // --admin picks the administrator log and --json the format; CSV is used whenever --json is
  // absent.
  ExportRecords(*store, arguments.admin ? LogKind::kAdmin : LogKind::kIo, filter,
                arguments.json ? ExportFormat::kJson : ExportFormat::kCsv, arguments.extra, std::cout);
  return 0;
}

// Reads a span of one configured terminal again and prints how many records were missing; only
// terminals named in the config are accepted.
int Resync(const CollectorConfig& config, const std::string& name, const std::string& from_text,
           const std::string& to_text) {
  const auto from = ParseTimeText(from_text, false);
  // --to is parsed with end_of_day set and --from without; an empty --to takes a fixed end value
  // and is not parsed, so only --from can fail then, and the message checks from first to name the
  // failing option.
  const auto to = to_text.empty() ? std::optional(PQ640_DateTime{99, 12, 31, 23, 59, 59}) : ParseTimeText(to_text, true);
  if (!from || !to) {
    std::cerr << "pq640-collect: " << (from ? "--to: " + TimeArgumentProblem(to_text)
                                            : "--from: " + TimeArgumentProblem(from_text))
              << "\n";
    return kExitUsage;
  }
  // Equal bounds pass; --from at noon with --to at nine that morning is refused with exit 2.
  if (WallSeconds(*to) < WallSeconds(*from)) {
    std::cerr << "pq640-collect: resync: --to " << to_text << " is before --from " << from_text << "\n";
    return kExitUsage;
  }
  const TerminalConfig* terminal = nullptr;
  // With two entries of the same name, the last one is used.
  for (const auto& candidate : config.terminals) {
    if (candidate.name == name) terminal = &candidate;
  }
  if (terminal == nullptr) {
    std::set<std::string> known;
    for (const auto& candidate : config.terminals) known.insert(candidate.name);
    std::cerr << "pq640-collect: --terminal: " << UnknownTerminalMessage(name, known) << " in " << config.path
              << "\n";
    return kExitUsage;
  }
  // Unlike status and export, resync may create and migrate the store and registers the terminal
  // before reading it.
  const auto store = OpenStore(config.store_url, StoreAccess::kCreate);
  store->Migrate();
  store->RegisterTerminal(*terminal);
  // The claim stays in scope until the function returns; when another holder has it, the message
  // reports a collection in progress and the exit is 1.
  const auto claim = store->TryClaim(terminal->name);
  if (!claim) {
    std::cerr << "pq640-collect: " << name << " is being collected right now; try again in a moment\n";
    return 1;
  }
  try {
    const std::int64_t inserted = ResyncTerminal(*store, config, *terminal, *from, *to);
    std::cout << name << ": " << TimeText(*from) << " .. " << TimeText(*to) << " read again, " << inserted
              << " records were missing and are stored now\n";
    return 0;
  } catch (const StoreError&) {
    throw;
  } catch (const std::exception& error) {
    std::cerr << "pq640-collect: " << name << " (" << TerminalLinkText(*terminal) << "): resync failed: " << error.what()
              << "\n";
    return 1;
  }
}

}  // namespace

// Parses one subcommand with CLI11, loads the config and hands off to that subcommand's function,
// whose return value is the exit code.
int main(int argc, char** argv) {
  CLI::App app{"Collects the logs of a fleet of terminals into a database, incrementally and exactly once"};
  app.set_version_flag("--version", std::string("pq640-collect ") + PQ640_VERSION);
  // Exactly one subcommand; parsing fails otherwise, which exits 2.
  app.require_subcommand(1);
  std::string config_path = "pq640-collect.toml";
  // The same variable is also bound on every subcommand below, so --config works before or after
  // the subcommand name.
  app.add_option("--config", config_path, "The TOML config file")->capture_default_str();

  RunOptions run;
  std::string claim_log;
  auto* run_command = app.add_subcommand("run", "Collect on each terminal's schedule (or once)");
  run_command->add_flag("--once", run.once, "One cycle per terminal, then exit");
  // Anything outside 1..kMaxWorkers is refused at parse time.
  run_command->add_option("--workers", run.workers, "Worker threads, each syncing one terminal at a time")
      ->transform(pq640admin::NumberIn(1, kMaxWorkers, "worker counts"))
      ->capture_default_str();
  run_command->add_option("--claim-log", claim_log, "Append one line per terminal claim (diagnostics)");

  bool json = false;
  auto* status_command = app.add_subcommand(
      "status", "Per terminal: last sync, records held, lag, drift, attention, error (exit 3: failing or overdue)");
  status_command->add_flag("--json", json, "JSON instead of a table");

  ExportArguments exported;
  bool csv = false;
  auto* export_command = app.add_subcommand("export", "Collected records as CSV or JSON (docs/records.md)");
  export_command->add_option("--since", exported.since, "From this local time (\"YYYY-MM-DD[ hh:mm:ss]\")");
  export_command->add_option("--until", exported.until, "Up to this local time (default: everything)");
  export_command->add_option("--after", exported.after, "Only rows stored after this sequence number, in seq order")
      ->check(SequenceNumber());
  export_command->add_option("--terminal", exported.terminal, "Only this terminal's records");
  auto* csv_flag = export_command->add_flag("--csv", csv, "CSV (the default)");
  // --json and --csv cannot be combined; with neither, the export is CSV.
  export_command->add_flag("--json", exported.json, "JSON")->excludes(csv_flag);
  export_command->add_flag("--admin", exported.admin, "The administrator log instead of the IO records");
  export_command->add_flag("--extra", exported.extra,
                           "Add the collector's columns: terminal, utc_time, utc_ambiguous, seq, late, raw");

  std::string rename_from, rename_to;
  auto* rename_command = app.add_subcommand("rename", "Move a terminal's stored records and state to a new name");
  rename_command->add_option("OLD", rename_from, "The stored name")->required();
  rename_command->add_option("NEW", rename_to, "The new name")->required();

  std::string resync_terminal, resync_from, resync_to;
  auto* resync_command = app.add_subcommand("resync", "Read a span of a terminal's logs again; store what is missing");
  resync_command->add_option("--terminal", resync_terminal, "The terminal's name")->required();
  resync_command->add_option("--from", resync_from, "From this local time (\"YYYY-MM-DD[ hh:mm:ss]\")")->required();
  resync_command->add_option("--to", resync_to, "Up to this local time (default: everything)");

  std::string employees_file;
  auto* employees_command = app.add_subcommand("employees", "The map from terminal user IDs to HR employees");
  employees_command->require_subcommand(1);
  auto* import_command = employees_command->add_subcommand("import", "Add or replace rows from a CSV: user_id,employee");
  import_command->add_option("FILE", employees_file, "The CSV file")->required();

  DeliveriesArguments deliveries;
  std::string deliveries_sink, deliveries_id;
  auto* deliveries_command =
      app.add_subcommand("deliveries", "Punches a sink refused (parked): list, retry or skip them");
  deliveries_command->add_option("--sink", deliveries_sink, "Only this sink's");
  deliveries_command->add_flag("--json", deliveries.json, "JSON: one object per parked punch");
  auto* retry_command = deliveries_command->add_subcommand("retry", "Send parked punches again");
  auto* skip_command = deliveries_command->add_subcommand("skip", "Give up on parked punches (they stay recorded)");
  // retry and skip bind the same variables as their parent, so --sink, --id and --config may
  // follow the action name.
  for (auto* action : {retry_command, skip_command}) {
    action->add_option("--sink", deliveries_sink, "Only this sink's");
    action->add_option("--id", deliveries_id, "Only this punch");
    action->add_option("--config", config_path, "The TOML config file");
  }

  ServeOptions serve;
  std::string token_file;
  auto* serve_command = app.add_subcommand(
      "serve", "The fleet over HTTP from the store: a page (/), /metrics, /api/status, /healthz");
  serve_command->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on")->capture_default_str();
  serve_command->add_option("--token-file", token_file,
                            "Require \"Authorization: Bearer TOKEN\", TOKEN being the file's first line "
                            "(required off loopback)");

  const PeopleCommand people = AddPeopleCommand(app, config_path);

  for (auto* command : {run_command, status_command, export_command, rename_command, resync_command,
                        import_command, deliveries_command, serve_command}) {
    command->add_option("--config", config_path, "The TOML config file");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as a parse error with exit code 0; app.exit prints them.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::cerr << pq640admin::UsageMessage(app, error, "pq640-collect");
    return kExitUsage;
  }

  try {
    // Loaded before any subcommand runs, so every command, status and export included, needs a
    // readable config.
    const CollectorConfig config = LoadConfig(config_path);
    if (*run_command) {
      if (!claim_log.empty()) run.claim_log = claim_log;
      return Run(config, run);
    }
    if (*status_command) return Status(config, json);
    if (*serve_command) {
      if (!token_file.empty()) serve.token_file = token_file;
      return Serve(config, serve);
    }
    if (*rename_command) {
      const auto store = OpenStore(config.store_url, StoreAccess::kWrite);
      store->Migrate();
      store->Rename(rename_from, rename_to);
      std::cout << "renamed " << rename_from << " to " << rename_to << "; name it \"" << rename_to
                << "\" in the config too\n";
      return 0;
    }
    if (*employees_command) return ImportEmployees(config, employees_file);
    if (*deliveries_command) {
      // With neither retry nor skip chosen the action is empty, the listing case named in the help
      // text.
      deliveries.action = *retry_command ? "retry" : *skip_command ? "skip" : "";
      if (!deliveries_sink.empty()) deliveries.sink = deliveries_sink;
      if (!deliveries_id.empty()) deliveries.id = deliveries_id;
      return Deliveries(config, deliveries);
    }
    if (*resync_command) return Resync(config, resync_terminal, resync_from, resync_to);
    if (*people.command) return people.run(config);
    // require_subcommand(1) leaves export as the only subcommand not handled above.
    return Export(config, exported);
  } catch (const ConfigError& error) {
    std::cerr << "pq640-collect: " << error.what() << "\n";
    return kExitUsage;
  } catch (const StoreError& error) {
    std::cerr << "pq640-collect: " << error.what() << "\n";
    return 1;
  }
}
