/*
 * Implements the people subcommands that manage the enrolment directory. AddPeopleCommand
 * registers them on one PeopleArguments shared by all the parsers and returns a run function that
 * picks the chosen action after the config is loaded. Each action opens the Directory only after
 * the store's schema check; changes to named people go through ForEach, one transaction per
 * person, and the directory is then marked due for the managed terminals. resolve and push also
 * take the terminal's claim in the store before they touch the device.
 */
#include "people_commands.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "command_messages.h"
#include "directory.h"
#include "enrolment_status.h"
#include "enrolment_schedule.h"
#include "record_json.h"
#include "usage_messages.h"

namespace pq640collect {
namespace {

// Usage errors exit 2; an unknown or refused person or a busy terminal exits 1.
constexpr int kExitUsage = 2;

// Filled by the parsers from AddPeopleCommand; each action reads only its own fields.
struct PeopleArguments {
  std::string action;
  std::vector<std::uint32_t> ids;
  bool admin = false, json = false, dry_run = false;
  std::string terminal, groups, file;
};


// The first 12 characters of a record hash for the history table; no hash prints as -.
std::string Short(const std::optional<std::string>& hash) { return hash ? hash->substr(0, 12) : "-"; }

// The directory, on a schema this collector wrote.
std::unique_ptr<Directory> OpenDirectory(const CollectorConfig& config, bool writable) {
  // The Store built for the check is dropped at once; only the Directory stays open.
  OpenStore(config.store_url, StoreAccess::kReadOnly)->RequireCurrentSchema();
  return std::make_unique<Directory>(config.store_url, writable);
}

// Only terminals with enrolments managed are searched; on a miss the message offers just those
// names and the caller exits 2.
const TerminalConfig* ManagedTerminal(const CollectorConfig& config, const std::string& name) {
  std::set<std::string> managed;
  for (const TerminalConfig& terminal : config.terminals) {
    if (!terminal.enrolments_managed) continue;
    if (terminal.name == name) return &terminal;
    managed.insert(terminal.name);
  }
  std::cerr << "pq640-collect: --terminal: " << UnknownTerminalMessage(name, managed)
            << " (only terminals with enrolments = \"managed\")\n";
  return nullptr;
}

// Where a person stands on one managed terminal.
std::string OnTerminal(const Person& person, const TerminalConfig& terminal, const std::map<PersonKey, std::string>& seen) {
  // A person belongs on a terminal when not removed, holding a record hash and sharing a group
  // with it.
  const bool belongs = !person.removed && person.hash && SharesGroup(person.groups, terminal.groups);
  const auto last = seen.find(person.key);
  // Worked cases: when the hash last seen there equals the current one, it is in step if they
  // belong, else to delete; never seen and not belonging gives -; seen but not belonging gives to
  // delete; belonging and never seen gives to add; belonging but seen with another hash gives
  // differs.
  if (last != seen.end() && person.hash && last->second == *person.hash) return belongs ? "in step" : "to delete";
  if (!belongs) return last == seen.end() ? "-" : "to delete";
  return last == seen.end() ? "to add" : "differs";
}

int List(const CollectorConfig& config, bool json) {
  auto directory = OpenDirectory(config, false);
  std::vector<const TerminalConfig*> managed;
  // Per managed terminal, the hash last seen there for each person.
  std::map<std::string, std::map<PersonKey, std::string>> seen;
  for (const TerminalConfig& terminal : config.terminals) {
    if (!terminal.enrolments_managed) continue;
    managed.push_back(&terminal);
    seen[terminal.name] = directory->Seen(terminal.name);
  }
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& [key, person] : directory->People()) {
    nlohmann::ordered_json row;
    row["id"] = key.second;
    row["kind"] = KindName(key.first);
    row["groups"] = person.groups;
    row["removed"] = person.removed;
    // A person without a record, such as one purged, gets a default RecordSummary.
    const RecordSummary summary = person.record_hex ? Summarise(key.first, WireFromHex(*person.record_hex)) : RecordSummary{};
    row["templates"] = summary.templates;
    row["code"] = summary.code;
    row["changed_where"] = person.changed_where;
    // JSON null when there is no conflict; the table prints that as active.
    row["conflict"] = person.conflict_with ? nlohmann::ordered_json(*person.conflict_with) : nlohmann::ordered_json();
    nlohmann::ordered_json terminals = nlohmann::ordered_json::object();
    for (const TerminalConfig* terminal : managed) terminals[terminal->name] = OnTerminal(person, *terminal, seen[terminal->name]);
    row["terminals"] = terminals;
    rows.push_back(row);
  }
  if (json) {
    std::cout << rows.dump(2) << "\n";
    return 0;
  }
  std::cout << "id\tkind\tgroups\ttemplates\tcode\tenrolled at\tstate";
  for (const TerminalConfig* terminal : managed) std::cout << "\t" << terminal->name;
  std::cout << "\n";
  for (const auto& row : rows) {
    std::string groups;
    for (const auto& group : row["groups"]) groups += (groups.empty() ? "" : ",") + group.get<std::string>();
    // removed wins over a conflict, which prints as CONFLICT followed by conflict_with.
    const std::string state = row["removed"].get<bool>() ? "removed"
                              : row["conflict"].is_null() ? "active"
                                                          : "CONFLICT " + row["conflict"].get<std::string>();
    std::cout << row["id"].get<std::uint32_t>() << "\t" << row["kind"].get<std::string>() << "\t" << groups << "\t"
              << row["templates"].get<int>() << "\t" << (row["code"].get<bool>() ? "yes" : "no") << "\t"
              << row["changed_where"].get<std::string>() << "\t" << state;
    for (const TerminalConfig* terminal : managed) std::cout << "\t" << row["terminals"][terminal->name].get<std::string>();
    std::cout << "\n";
  }
  return 0;
}

// Runs `change` on each person named; 1 when one was unknown or refused.
int ForEach(Directory& directory, const PeopleArguments& arguments,
            const std::function<bool(const Person&, std::int64_t)>& change) {
  int status = 0;
  for (const std::uint32_t id : arguments.ids) {
    const PersonKey key{arguments.admin ? PersonKind::kAdmin : PersonKind::kUser, id};
    const auto person = directory.Find(key);
    if (!person) {
      std::cerr << "pq640-collect: " << PersonText(key) << " is not in the directory\n";
      status = 1;
      continue;
    }
    bool done = false;
    directory.sql().InTransaction([&] { done = change(*person, std::time(nullptr)); });
    if (!done) status = 1;
  }
  directory.MarkDue(std::time(nullptr));
  return status;
}

int Remove(const CollectorConfig& config, const PeopleArguments& arguments) {
  auto directory = OpenDirectory(config, true);
  return ForEach(*directory, arguments, [&](const Person& person, std::int64_t at) {
    // Removing twice is not an error and writes no audit row.
    if (person.removed) {
      std::cout << PersonText(person.key) << " was removed already\n";
      return true;
    }
    // A false result is reported as a concurrent change and fails that id.
    if (!directory->MarkRemoved(person, at)) {
      std::cerr << "pq640-collect: " << PersonText(person.key) << " changed meanwhile; try again\n";
      return false;
    }
    // The audit row keeps the old hash as from and no to.
    directory->Audit({at, std::nullopt, person.key, "directory remove", person.hash, std::nullopt});
    std::cout << PersonText(person.key) << " removed: the managed terminals delete them at their next sync\n";
    return true;
  });
}

int Purge(const CollectorConfig& config, const PeopleArguments& arguments) {
  auto directory = OpenDirectory(config, true);
  // SQLite is recognised by the sqlite: URL prefix, as OpenStore does; anything else is treated as
  // PostgreSQL here.
  const bool sqlite = config.store_url.rfind("sqlite:", 0) == 0;
  // The freed pages are overwritten, not just released.
  if (sqlite) directory->sql().Exec("PRAGMA secure_delete = ON");
  const int status = ForEach(*directory, arguments, [&](const Person& person, std::int64_t at) {
    // Purge needs a prior remove; a person still active fails with exit 1.
    if (!person.removed) {
      std::cerr << "pq640-collect: " << PersonText(person.key) << " is not removed; `people remove` them first\n";
      return false;
    }
    // Already purged: nothing left to drop, counted as success without an audit row.
    if (!person.record_hex) return true;
    if (!directory->Purge(person, at)) {
      std::cerr << "pq640-collect: " << PersonText(person.key) << " changed meanwhile; try again\n";
      return false;
    }
    directory->Audit({at, std::nullopt, person.key, "directory purge", person.hash, std::nullopt});
    std::cout << PersonText(person.key) << ": templates and code dropped from the store\n";
    return true;
  });
  // No copy of the bytes stays in free pages, the journal or old row versions.
  if (sqlite) {
    directory->sql().Exec("VACUUM");
    directory->sql().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } else {
    // On PostgreSQL only the people table is rewritten.
    directory->sql().Exec("VACUUM FULL people");
  }
  return status;
}

int History(const CollectorConfig& config, const PeopleArguments& arguments) {
  auto directory = OpenDirectory(config, false);
  // history takes exactly one ID, so at(0) reads it.
  const PersonKey key{arguments.admin ? PersonKind::kAdmin : PersonKind::kUser, arguments.ids.at(0)};
  const auto rows = directory->History(key);
  if (rows.empty()) {
    std::cerr << "pq640-collect: no history for " << PersonText(key) << "\n";
    return 1;
  }
  // Times are printed in UTC by UtcText; a missing terminal prints -.
  std::cout << "time (UTC)\tterminal\taction\tfrom\tto\n";
  for (const AuditRow& row : rows) {
    std::cout << UtcText(row.at) << "\t" << row.terminal.value_or("-") << "\t" << row.action << "\t" << Short(row.from_hash)
              << "\t" << Short(row.to_hash) << "\n";
  }
  return 0;
}

int Groups(const CollectorConfig& config, const PeopleArguments& arguments) {
  // Checked before the store is opened; an empty split list is a usage error.
  const std::vector<std::string> groups = SplitGroups(arguments.groups);
  if (groups.empty()) {
    std::cerr << "pq640-collect: --set: give at least one group, such as --set hq,warehouse\n";
    return kExitUsage;
  }
  auto directory = OpenDirectory(config, true);
  return ForEach(*directory, arguments, [&](const Person& person, std::int64_t at) {
    // A refused group change fails the id without a message of its own.
    if (!directory->SetGroups(person, groups, at)) return false;
    directory->Audit({at, std::nullopt, person.key, "directory groups " + JoinGroups(groups), person.hash, person.hash});
    std::cout << PersonText(person.key) << ": groups " << JoinGroups(groups) << "\n";
    return true;
  });
}

int Resolve(const CollectorConfig& config, const PeopleArguments& arguments) {
  // Steps in order: the terminal must be managed, the person known, the terminal's claim free and
  // the person held there; each miss returns before anything is written.
  const TerminalConfig* terminal = ManagedTerminal(config, arguments.terminal);
  if (terminal == nullptr) return kExitUsage;
  auto directory = OpenDirectory(config, true);
  const auto store = OpenStore(config.store_url, StoreAccess::kWrite);
  const PersonKey key{arguments.admin ? PersonKind::kAdmin : PersonKind::kUser, arguments.ids.at(0)};
  const auto person = directory->Find(key);
  if (!person) {
    std::cerr << "pq640-collect: " << PersonText(key) << " is not in the directory\n";
    return 1;
  }
  const auto claim = store->TryClaim(terminal->name);
  if (!claim) {
    std::cerr << "pq640-collect: " << terminal->name << " is busy with a sync right now; try again in a moment\n";
    return 1;
  }
  // Read from the device while the claim taken above is still in scope.
  const auto held = ReadFromTerminal(config, *terminal, key);
  if (!held) {
    std::cerr << "pq640-collect: " << terminal->name << " does not hold " << PersonText(key) << "\n";
    return 1;
  }
  const std::int64_t at = std::time(nullptr);
  bool done = false;
  // One transaction: Replace puts the terminal's record in the directory, then the record is
  // marked seen on that terminal, OverwriteElsewhere runs for the others and the audit row is
  // written; when Replace fails, nothing else runs.
  directory->sql().InTransaction([&] {
    done = directory->Replace(*person, held->record_hex, held->hash, terminal->name, at);
    if (!done) return;
    directory->SetSeen(terminal->name, key, held->hash);
    directory->OverwriteElsewhere(key, terminal->name);
    directory->Audit({at, terminal->name, key, "directory resolve", person->hash, held->hash});
  });
  if (!done) {
    std::cerr << "pq640-collect: " << PersonText(key) << " changed meanwhile; try again\n";
    return 1;
  }
  // Marked due only after a committed change.
  directory->MarkDue(at);
  std::cout << PersonText(key) << ": " << terminal->name << "'s version is the directory's; the other managed "
            << "terminals take it at their next sync\n";
  return 0;
}

int Push(const CollectorConfig& config, const PeopleArguments& arguments) {
  const TerminalConfig* terminal = ManagedTerminal(config, arguments.terminal);
  if (terminal == nullptr) return kExitUsage;
  auto directory = OpenDirectory(config, true);
  const auto store = OpenStore(config.store_url, StoreAccess::kWrite);
  // With --dry-run the sync writes its plan to standard output; otherwise the summary below is
  // printed.
  const auto report = SyncEnrolmentsIfClaimed(*store, *directory, config, *terminal,
                                              arguments.dry_run ? &std::cout : nullptr);
  // No report means the claim was not obtained.
  if (!report) {
    std::cerr << "pq640-collect: " << terminal->name << " is busy with a sync right now; try again in a moment\n";
    return 1;
  }
  if (!report->ok) {
    std::cerr << "pq640-collect: " << terminal->name << ": " << report->error << "\n";
    return 1;
  }
  if (!arguments.dry_run) {
    std::cout << terminal->name << ": " << report->written << " written, " << report->deleted << " deleted, "
              << report->taken << " taken into the directory\n";
  }
  return 0;
}

int Add(const CollectorConfig& config, const PeopleArguments& arguments) {
  // Opened in binary mode and parsed as JSON; RecordArray takes one object or an array, per the
  // help text.
  std::ifstream file(arguments.file, std::ios::binary);
  if (!file) {
    std::cerr << "pq640-collect: " << arguments.file << ": cannot be read\n";
    return kExitUsage;
  }
  std::vector<Held> records;
  // Every record is converted before the store is opened, so one bad record stops the command and
  // adds none.
  try {
    const auto items = pq640admin::RecordArray(pq640admin::Json::parse(file));
    for (const auto& item : items) {
      // Each record is stored as the hex of its wire bytes with a hash of those bytes.
      const WireBytes wire = arguments.admin ? WireOf(pq640admin::AdminFromJson(item)) : WireOf(pq640admin::UserFromJson(item));
      const std::uint32_t id = item.at("id").get<std::uint32_t>();
      records.push_back({{arguments.admin ? PersonKind::kAdmin : PersonKind::kUser, id}, WireHex(wire), RecordHash(wire)});
    }
  } catch (const std::exception& error) {
    std::cerr << "pq640-collect: " << arguments.file << ": " << error.what() << "\n";
    return kExitUsage;
  }
  // Without --groups everyone added joins the group all.
  const std::vector<std::string> groups = arguments.groups.empty() ? std::vector<std::string>{"all"} : SplitGroups(arguments.groups);
  auto directory = OpenDirectory(config, true);
  int status = 0;
  for (const Held& held : records) {
    const std::int64_t at = std::time(nullptr);
    bool done = false;
    directory->sql().InTransaction([&] {
      // Found again inside the transaction; for an existing person, SetGroups runs on a fresh Find
      // after Replace, not on the row read before it.
      const auto person = directory->Find(held.key);
      done = person ? directory->Replace(*person, held.record_hex, held.hash, "directory", at) &&
                          directory->SetGroups(*directory->Find(held.key), groups, at)
                    : directory->Insert(held, groups, "directory", at);
      // The audit action tells replace from add, and a new person has no from hash.
      if (done) directory->Audit({at, std::nullopt, held.key, person ? "directory replace" : "directory add",
                                  person ? person->hash : std::nullopt, held.hash});
    });
    if (!done) status = 1;
    std::cout << PersonText(held.key) << (done ? " added to the directory\n" : " changed meanwhile; try again\n");
  }
  // Due once after all records, even when some failed.
  directory->MarkDue(std::time(nullptr));
  return status;
}

}  // namespace

PeopleCommand AddPeopleCommand(CLI::App& app, std::string& config_path) {
  // Shared so the run function returned below still reaches the parsed values after this function
  // returns.
  auto arguments = std::make_shared<PeopleArguments>();
  auto* people = app.add_subcommand("people", "The enrolment directory of the managed terminals");
  people->require_subcommand(1);
  // many allows one or more IDs (expected -1), otherwise exactly one; each must lie in
  // 0..UINT32_MAX.
  const auto ids = [&](CLI::App* command, bool many) {
    command->add_option("ID", arguments->ids, many ? "IDs" : "ID")
        ->required()
        ->expected(many ? -1 : 1)
        ->transform(pq640admin::NumberIn(0, UINT32_MAX, "IDs"));
    command->add_flag("--admin", arguments->admin, "Administrators, not users");
  };
  auto* list = people->add_subcommand("list", "Everyone in the directory, and where they are in step");
  list->add_flag("--json", arguments->json, "JSON: one object per person");
  auto* remove = people->add_subcommand("remove", "A leaver: deleted from every managed terminal, kept as removed");
  ids(remove, true);
  auto* purge = people->add_subcommand("purge", "Drop a removed person's templates and code from the store for good");
  ids(purge, true);
  auto* history = people->add_subcommand("history", "Every change to one person");
  ids(history, false);
  auto* groups = people->add_subcommand("groups", "Set a person's groups");
  ids(groups, false);
  groups->add_option("--set", arguments->groups, "Groups, such as hq,warehouse")->required();
  auto* resolve = people->add_subcommand("resolve", "End a conflict: this terminal's version is everyone's");
  ids(resolve, false);
  resolve->add_option("--from", arguments->terminal, "The terminal whose version wins")->required();
  auto* push = people->add_subcommand("push", "Sync one managed terminal now (fill a new unit)");
  push->add_option("--terminal", arguments->terminal, "The terminal's name")->required();
  push->add_flag("--dry-run", arguments->dry_run, "Print what would change, change nothing");
  auto* add = people->add_subcommand("add", "Add or replace people from a JSON file (docs/records.md)");
  add->add_option("FILE", arguments->file, "The records: one object or an array")->required();
  add->add_flag("--admin", arguments->admin, "The file holds administrators");
  add->add_option("--groups", arguments->groups, "Their groups (default: all)");
  // --config is accepted at every level of the people tree, bound to the same path as the top
  // level.
  for (auto* command : {people, list, remove, purge, history, groups, resolve, push, add}) {
    command->add_option("--config", config_path, "The TOML config file");
  }
  PeopleCommand result;
  result.command = people;
  // Captures copies of the subcommand pointers and the shared arguments; main calls it after
  // parsing and loading the config.
  result.run = [=](const CollectorConfig& config) {
    // These bring records (templates) into the store themselves.
    if (*add || *resolve || *push) TightenStoreFile(config.store_url);
    if (*list) return List(config, arguments->json);
    if (*remove) return Remove(config, *arguments);
    if (*purge) return Purge(config, *arguments);
    if (*history) return History(config, *arguments);
    if (*groups) return Groups(config, *arguments);
    if (*resolve) return Resolve(config, *arguments);
    if (*push) return Push(config, *arguments);
    // require_subcommand(1) leaves add as the only remaining case.
    return Add(config, *arguments);
  };
  return result;
}

}  // namespace pq640collect
