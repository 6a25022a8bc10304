// users and admins: count, list, get, add, delete.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "binary_summary.h"
#include "command_groups.h"
#include "failure_report.h"
#include "terminal_transfer.h"
#include "text_format.h"

namespace pq640admin {
namespace {

// The two record kinds differ in their type, their listing and a few words.
template <typename Record>
struct Kind;

// Users and administrators share every command below; these two specialisations supply each kind's
// words and library calls.
template <>
struct Kind<PQ640_UserData> {
  static constexpr const char* kPlural = "users";
  static constexpr const char* kSingular = "user";
  static Json ToJson(const PQ640_UserData& r) { return UserToJson(r); }
  static PQ640_UserData FromJson(const Json& j) { return UserFromJson(j); }
  static int Read(std::vector<PQ640_UserData>& all) { return ReadUsers(all); }
  static int Add(const std::vector<PQ640_UserData>& records, Tally& t) { return AddUsers(records, t); }
  static int Delete(const std::vector<std::uint32_t>& ids, Tally& t) { return DeleteUsers(ids, t); }
  static PQ640_ResultCode Count(std::uint32_t* n) {
    // Capacity 0, no buffer and PQ640_LIST_COUNT ask the library only for the number of users.
    return PQ640_GetAllUserDataBounded(0, n, nullptr, PQ640_LIST_COUNT, nullptr);
  }
  static PQ640_ResultCode DeleteAll() { return PQ640_DeleteAllUserData(); }
};

template <>
struct Kind<PQ640_AdminData> {
  static constexpr const char* kPlural = "administrators";
  static constexpr const char* kSingular = "administrator";
  static Json ToJson(const PQ640_AdminData& r) { return AdminToJson(r); }
  static PQ640_AdminData FromJson(const Json& j) { return AdminFromJson(j); }
  static int Read(std::vector<PQ640_AdminData>& all) { return ReadAdmins(all); }
  static int Add(const std::vector<PQ640_AdminData>& records, Tally& t) { return AddAdmins(records, t); }
  static int Delete(const std::vector<std::uint32_t>& ids, Tally& t) { return DeleteAdmins(ids, t); }
  static PQ640_ResultCode Count(std::uint32_t* n) {
    std::uint32_t count = 0;
    const PQ640_ResultCode r = PQ640_GetAllAdminDataBounded(0, &count, nullptr, PQ640_LIST_COUNT, nullptr);
    *n = count;
    return r;
  }
  static PQ640_ResultCode DeleteAll() { return PQ640_DeleteAllAdminData(); }
};

// Only administrators have a level, so the level column and field appear just for them.
template <typename Record>
constexpr bool kHasLevel = std::is_same_v<Record, PQ640_AdminData>;

// Columns of the table and CSV forms; --full adds the code and templates
// (whole in CSV, summed up in one column of a table).
template <typename Record>
std::vector<std::string> Columns(bool full, OutputFormat format) {
  // For users with --full in a table this gives id, template_count, code_length, info, code,
  // templates; in CSV the last becomes template_1 and template_2; administrators also get level
  // after id.
  std::vector<std::string> columns{"id"};
  if constexpr (kHasLevel<Record>) columns.push_back("level");
  for (const char* c : {"template_count", "code_length", "info"}) columns.push_back(c);
  if (full && format == OutputFormat::kTable) {
    for (const char* c : {"code", "templates"}) columns.push_back(c);
  } else if (full) {
    for (const char* c : {"code", "template_1", "template_2"}) columns.push_back(c);
  }
  return columns;
}

template <typename Record>
std::string TemplatesSummary(const Record& record) {
  std::vector<std::span<const std::uint8_t>> parts;
  // The stored count is clamped to PQ640_MAX_TEMPLATES, so a larger count never indexes past the
  // template array.
  const std::size_t count = std::min<std::size_t>(record.template_count, PQ640_MAX_TEMPLATES);
  for (std::size_t i = 0; i < count; ++i) parts.emplace_back(record.templates[i], PQ640_TEMPLATE_SIZE);
  return BinarySummary(parts);
}

// One row: in JSON with --full the record's own form (the one `add` reads);
// otherwise flat fields.
template <typename Record>
Json Row(const Record& record, bool full, OutputFormat format) {
  const Json whole = Kind<Record>::ToJson(record);
  // JSON with --full returns the record's whole form, the same form that add reads back.
  if (full && format == OutputFormat::kJson) return whole;
  Json row;
  row["id"] = record.id;
  if constexpr (kHasLevel<Record>) row["level"] = record.level;
  row["template_count"] = record.template_count;
  row["code_length"] = record.code_length;
  // JSON keeps the record's own keys (info or info_hex); tables and CSV a cell.
  const bool json = format == OutputFormat::kJson;
  for (const char* key : {"info", "info_hex"}) {
    // Whichever of info and info_hex the record form holds is copied over.
    if (json && whole.contains(key)) row[key] = whole[key];
  }
  if (!json) row["info"] = TextCell(whole, "info");
  if (full) {
    row["code"] = TextCell(whole, "code");
    // A table sums the templates up in one cell; JSON with --full has already returned, so what
    // follows is for CSV only.
    if (format == OutputFormat::kTable) {
      row["templates"] = TemplatesSummary(record);
      return row;
    }
    const Json& templates = whole["templates"];
    // A missing template becomes an empty cell, keeping every CSV row the same width.
    row["template_1"] = templates.size() > 0 ? templates[0] : Json("");
    row["template_2"] = templates.size() > 1 ? templates[1] : Json("");
  }
  return row;
}

template <typename Record>
void PrintRecordRows(const AdminContext& context, const std::vector<Record>& records, bool full) {
  Json rows = Json::array();
  for (const Record& record : records) rows.push_back(Row(record, full, context.format));
  PrintRows(context, Columns<Record>(full, context.format), rows);
}

struct IdOptions {
  std::vector<std::uint32_t> ids;
  bool all = false;
  bool yes = false;
  bool full = false;
  std::string path;
};

template <typename Record>
void AddGroup(CLI::App& app, AdminContext& context, const char* name) {
  using K = Kind<Record>;
  const std::string plural = K::kPlural;
  const std::string singular = K::kSingular;
  auto* group = app.add_subcommand(name, "Enrolled " + plural);
  group->require_subcommand(1);
  // One IdOptions serves every subcommand of the group; only one of them runs, since the group
  // requires exactly one.
  auto options = std::make_shared<IdOptions>();

  // The callbacks run during parsing and only store an action; the action runs later, once the
  // link is open.
  group->add_subcommand("count", "Print how many " + plural + " are enrolled")->callback([&context] {
    context.action = [] {
      std::uint32_t n = 0;
      if (auto r = K::Count(&n); r != PQ640_OK) return Fail(std::string("counting the ") + K::kPlural, r);
      Say(std::to_string(n), {{"count", n}});
      return int{kExitOk};
    };
  });

  auto* list = group->add_subcommand("list", "List every " + singular);
  list->add_flag("--full", options->full, "Include codes and templates");
  list->callback([&context, options] {
    const bool full = options->full;
    // full is copied out of the shared options before the action is stored.
    context.action = [&context, full] {
      std::vector<Record> all;
      if (int status = K::Read(all); status != kExitOk) return status;
      PrintRecordRows(context, all, full);
      return int{kExitOk};
    };
  });

  auto* get = group->add_subcommand("get", "Print the " + plural + " with these IDs, in full");
  get->add_option("ID", options->ids, singular + " IDs")->required()->transform(NumberIn(0, UINT32_MAX, singular + " IDs"));
  get->callback([&context, options] {
    const std::vector<std::uint32_t> ids = options->ids;
    context.action = [&context, ids] {
      std::vector<Record> found;
      int status = kExitOk;
      // Administrators are picked from the whole listing, while users are read by their IDs.
      if constexpr (kHasLevel<Record>) {
        status = K::Read(found);  // no read by ID: one listing is fewer commands
      } else {
        status = ReadUsersById(ids, found);
      }
      if (status != kExitOk) return status;
      std::vector<Record> wanted;
      // Results follow the requested order, so a repeated ID prints twice; each missing ID is
      // reported and sets a failure status, yet the records found are still printed.
      for (const std::uint32_t id : ids) {
        const auto at = std::find_if(found.begin(), found.end(), [id](const Record& r) { return r.id == id; });
        if (at == found.end()) {
          status = FailWith(std::string(K::kSingular) + " " + std::to_string(id) + " is not enrolled");
        } else {
          wanted.push_back(*at);
        }
      }
      PrintRecordRows(context, wanted, true);
      return status;
    };
  });

  auto* add = group->add_subcommand(
      "add", "Enrol the " + plural + " in a JSON file (one object or an array), replacing the same IDs");
  add->add_option("FILE", options->path, "JSON file, as printed by get --json (- for stdin)")->required();
  add->callback([&context, options] {
    const std::string path = options->path;
    // The file is read and every record converted while parsing, so bad input is refused before
    // any link opens.
    const Json document = ReadJsonFile(path);
    std::vector<Record> records;
    try {
      const Json items = RecordArray(document);
      for (std::size_t i = 0; i < items.size(); ++i) {
        try {
          records.push_back(K::FromJson(items[i]));
        } catch (const RecordError& error) {
          // Items are numbered from 1 in the message, so the third item of the file is reported as
          // user 3.
          RefuseInput(std::string(K::kSingular) + " " + std::to_string(i + 1) + " of " + path, error.what());
        }
      }
    } catch (const RecordError& error) {
      // An error about the document as a whole, rather than one item, names just the file.
      RefuseFile(path, error.what());
    }
    // A file holding an empty array is refused too.
    if (records.empty()) RefuseFile(path, std::string("holds no ") + K::kPlural);
    context.action = [records] {
      Tally tally{K::kPlural, "enrolled"};
      const int status = K::Add(records, tally);
      return Summarise({&tally}, status);
    };
  });

  auto* del = group->add_subcommand("delete", "Delete the " + plural + " with these IDs, or all with --all --yes");
  auto* ids = del->add_option("ID", options->ids, singular + " IDs")->transform(NumberIn(0, UINT32_MAX, singular + " IDs"));
  auto* all = del->add_flag("--all", options->all, "Delete every " + singular);
  del->add_flag("--yes", options->yes, "Confirm --all");
  // IDs and --all exclude each other; the callback below also demands one of the two.
  ids->excludes(all);
  del->callback([&context, options] {
    const bool everything = options->all;
    // --all without --yes is refused while parsing, so nothing is deleted.
    if (everything && !options->yes) {
      throw CLI::ValidationError(std::string("delete --all deletes every ") + K::kSingular +
                                 "; add --yes to confirm");
    }
    if (!everything && options->ids.empty()) throw CLI::ValidationError("give the IDs to delete, or --all");
    const std::vector<std::uint32_t> wanted = options->ids;
    context.action = [everything, wanted] {
      if (everything) {
        if (auto r = K::DeleteAll(); r != PQ640_OK) return Fail(std::string("deleting every ") + K::kSingular, r);
        // JSON output names what was wiped, such as {"deleted_all": "users"}.
        Say(std::string("deleted every ") + K::kSingular, {{"deleted_all", K::kPlural}});
        return int{kExitOk};
      }
      Tally tally{K::kPlural, "deleted"};
      // The tally and the delete status are both handed to Summarise for the result.
      const int status = K::Delete(wanted, tally);
      return Summarise({&tally}, status);
    };
  });
}

}  // namespace

void AddEnrolmentCommands(CLI::App& app, AdminContext& context) {
  // Registers the users and the admins command groups on the application.
  AddGroup<PQ640_UserData>(app, context, "users");
  AddGroup<PQ640_AdminData>(app, context, "admins");
}

}  // namespace pq640admin
