/*
 * Renders a fleet snapshot as one self-contained HTML page with inline style and a meta refresh.
 * StatusPage orders terminals by Rank, counts failing and attention cases for both the title and
 * the summary, and then appends the sink table, the enrolment table, the fleet chart and the
 * terminal table, in that order. The sink and enrolment sections are left out when the snapshot
 * has nothing for them. Each row builder passes stored text through EscapeHtml, and Badges turns
 * attention flags into CSS classes defined in kStyle.
 */
#include "status_page.h"

#include <algorithm>

#include "punch_chart.h"
#include "status_report.h"

namespace pq640collect {
namespace {

// Badge classes are named after attention flags; a flag without a rule here gets the badge layout
// but no background colour.
constexpr const char* kStyle = R"(
body{font:13px/1.35 system-ui,sans-serif;margin:12px;color:#0f172a;background:#f8fafc}
h1{font-size:18px;margin:0 0 4px}h2{font-size:14px;margin:14px 0 4px}
.summary{margin:0 0 8px;color:#334155}
table{border-collapse:collapse;width:100%;table-layout:fixed;background:#fff}
th,td{padding:2px 5px;border-bottom:1px solid #e2e8f0;text-align:left;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
th{background:#e2e8f0;position:sticky;top:0}
td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.attention td{background:#fef2f2}
.badge{display:inline-block;padding:0 6px;border-radius:8px;font-size:11px;font-weight:600;color:#fff;margin-right:2px}
.ok{background:#16a34a}.failing{background:#dc2626}.overdue,.lagging{background:#ea580c}.drift{background:#7c3aed}.clock{background:#0369a1}
.never{background:#64748b}
svg.spark{display:block}
)";

// "95 s", "12 min", "3 h", "4 d": enough to see how late, short enough for a column.
std::string Span(std::int64_t seconds) {
  // Integer division truncates: 95 gives "95 s", 7199 gives "119 min", 7200 gives "2 h", and
  // 172800 gives "2 d".
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 172800) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

// Failing and overdue terminals first, then drift and clock, then the rest; by name within each.
int Rank(const TerminalView& view) {
  // The lowest rank of any flag wins; for example, flags drift and failing give 0, drift alone
  // gives 1, and no flags give 2.
  int rank = 2;
  for (const auto& flag : view.attention) {
    rank = std::min(rank, flag == "failing" || flag == "overdue" ? 0 : 1);
  }
  return rank;
}

std::string Badges(const std::vector<std::string>& attention) {
  // No flags shows a single ok badge. Each flag becomes both a class name and the label, with
  // "clock" shown as "clock jump".
  if (attention.empty()) return "<span class=\"badge ok\">ok</span>";
  std::string html;
  for (const auto& flag : attention) {
    const std::string words = flag == "clock" ? "clock jump" : flag;
    html += "<span class=\"badge " + flag + "\">" + words + "</span>";
  }
  return html;
}

std::string Row(const TerminalView& view, std::int64_t now) {
  const TerminalStatus& status = view.status;
  // The stored error is shown only while failures are above zero; otherwise the note falls back to
  // the clock event, so an error always wins.
  const std::string error = status.failures > 0 && status.last_error ? *status.last_error : "";
  std::string clock_note = status.clock_event ? *status.clock_event : "";
  const std::string note = !error.empty() ? error : clock_note;
  std::string html = view.attention.empty() ? "<tr>" : "<tr class=\"attention\">";
  html += "<td title=\"" + EscapeHtml(status.name) + "\">" + EscapeHtml(status.name) + "</td>";
  html += "<td>" + EscapeHtml(view.link) + "</td>";
  html += "<td>" + Badges(view.attention) + "</td>";
  html += "<td>" + (status.last_success ? HostTimeText(*status.last_success) : std::string("never")) + "</td>";
  // Lag is the time since the last success, or "-" when there never was one.
  html += "<td class=\"n\">" + (status.last_success ? Span(now - *status.last_success) : std::string("-")) + "</td>";
  html += "<td class=\"n\">" + (status.clock_drift ? std::to_string(*status.clock_drift) + " s" : std::string("-")) +
          "</td>";
  html += "<td class=\"n\">" + std::to_string(status.failures) + "</td>";
  html += "<td title=\"" + EscapeHtml(note) + "\">" + (note.empty() ? "-" : EscapeHtml(note)) + "</td>";
  html += "<td class=\"n\">" + std::to_string(status.io_records) + "</td>";
  html += "<td class=\"n\">" + std::to_string(status.admin_records) + "</td>";
  html += "<td>" + SparklineSvg(view.punches_per_hour, 168, 20) + "</td></tr>\n";
  return html;
}

// A sink's row: what waits (and since when), what was refused, what went out.
std::string SinkRow(const SinkView& view, std::int64_t now) {
  const SinkStatus& status = view.status;
  const std::string error = status.state.failures > 0 && status.state.last_error ? *status.state.last_error : "";
  std::string html = view.attention.empty() ? "<tr>" : "<tr class=\"attention\">";
  html += "<td>" + EscapeHtml(status.sink) + "</td><td>" + Badges(view.attention) + "</td>";
  html += "<td class=\"n\">" + std::to_string(status.backlog) + "</td>";
  // Clamped at zero, so an oldest_collected later than now shows "0 s".
  html += "<td class=\"n\">" +
          (status.oldest_collected ? Span(std::max<std::int64_t>(0, now - *status.oldest_collected)) : std::string("-")) +
          "</td>";
  html += "<td class=\"n\">" + std::to_string(status.parked) + "</td>";
  html += "<td class=\"n\">" + std::to_string(view.delivered) + "</td>";
  html += "<td class=\"n\">" + std::to_string(status.state.failures) + "</td>";
  html += "<td title=\"" + EscapeHtml(error) + "\">" + (error.empty() ? "-" : EscapeHtml(error)) + "</td></tr>\n";
  return html;
}

std::string SinkTable(const FleetSnapshot& snapshot) {
  // With no sinks the whole section, heading included, is left out.
  if (snapshot.sinks.empty()) return "";
  std::string html =
      "<h2>HR sinks</h2>\n<table><colgroup><col style=\"width:14%\"><col style=\"width:10%\">"
      "<col style=\"width:8%\"><col style=\"width:12%\"><col style=\"width:7%\"><col style=\"width:9%\">"
      "<col style=\"width:5%\"><col></colgroup>\n<thead><tr><th>Sink</th><th>State</th><th>Backlog</th>"
      "<th>Oldest undelivered</th><th>Parked</th><th>Delivered</th><th>Fails</th><th>Last error</th></tr></thead>"
      "<tbody>\n";
  for (const auto& view : snapshot.sinks) html += SinkRow(view, snapshot.now);
  return html + "</tbody></table>\n";
}

// A managed terminal's enrolment syncs: failing ones marked as terminals are.
std::string EnrolmentRow(const EnrolmentView& view, std::int64_t now) {
  // The badge is failing whenever failures are above zero, ok once synced, and grey "not synced
  // yet" otherwise.
  const bool failing = view.failures > 0;
  const std::string error = failing && view.last_error ? *view.last_error : "";
  std::string html = failing ? "<tr class=\"attention\">" : "<tr>";
  html += "<td>" + EscapeHtml(view.terminal) + "</td><td>" +
          (failing        ? Badges({"failing"})
           : view.synced ? Badges({})
                         : std::string("<span class=\"badge never\">not synced yet</span>")) +
          "</td>";
  html += "<td>" + (view.last_success ? HostTimeText(*view.last_success) : std::string("never")) + "</td>";
  html += "<td class=\"n\">" + (view.last_success ? Span(now - *view.last_success) : std::string("-")) + "</td>";
  html += "<td class=\"n\">" + std::to_string(view.failures) + "</td>";
  html += "<td class=\"n\">" + std::to_string(view.refused) + "</td>";
  html += "<td title=\"" + EscapeHtml(error) + "\">" + (error.empty() ? "-" : EscapeHtml(error)) + "</td></tr>\n";
  return html;
}

std::string EnrolmentTable(const FleetSnapshot& snapshot) {
  // With no directory the enrolment section is left out entirely.
  if (!snapshot.directory) return "";
  const DirectoryView& directory = *snapshot.directory;
  const PeopleCounts& people = directory.people;
  // Removed users and removed administrators are shown as one total, and the hint about resolving
  // conflicts appears only when there are open conflicts.
  std::string html = "<h2>Enrolments</h2>\n<p class=\"summary\">In the directory: " + std::to_string(people.users) +
                     " users, " + std::to_string(people.admins) + " administrators, " +
                     std::to_string(people.removed_users + people.removed_admins) + " removed; " +
                     std::to_string(directory.conflicts) + " open conflicts" +
                     (directory.conflicts > 0 ? " (pq640-collect status names them, people resolve ends them)" : "") +
                     ".</p>\n";
  html += "<table><colgroup><col style=\"width:14%\"><col style=\"width:10%\"><col style=\"width:12%\">"
          "<col style=\"width:6%\"><col style=\"width:5%\"><col style=\"width:6%\"><col></colgroup>\n"
          "<thead><tr><th>Terminal</th><th>State</th><th>Last enrolment sync</th><th>Lag</th><th>Fails</th>"
          "<th>Refused</th><th>Last error</th></tr></thead><tbody>\n";
  for (const EnrolmentView& view : directory.terminals) html += EnrolmentRow(view, snapshot.now);
  return html + "</tbody></table>\n";
}

}  // namespace

// Also escapes both quote characters, so the result is fit for attribute values such as title as
// well as for element text.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string StatusPage(const FleetSnapshot& snapshot) {
  std::vector<const TerminalView*> order;
  // The pointers are sorted instead of the snapshot's vector, which stays in its original order.
  for (const auto& view : snapshot.terminals) order.push_back(&view);
  // stable_sort keeps the snapshot's order among terminals of equal rank.
  std::stable_sort(order.begin(), order.end(),
                   [](const TerminalView* a, const TerminalView* b) { return Rank(*a) < Rank(*b); });
  // failing counts rank 0, meaning failing or overdue, while attention counts any terminal with at
  // least one flag.
  std::size_t failing = 0, attention = 0;
  for (const auto* view : order) {
    failing += Rank(*view) == 0 ? 1 : 0;
    attention += view->attention.empty() ? 0 : 1;
  }
  // A terminal whose logs come in but whose enrolments fail is a failure
  // too: a tab left open must say so in its title.
  std::size_t enrolments_failing = 0;
  if (snapshot.directory) {
    for (const EnrolmentView& view : snapshot.directory->terminals) enrolments_failing += view.failures > 0 ? 1 : 0;
  }
  // One failing sync adds ", 1 enrolment sync failing" and two add ", 2 enrolment syncs failing";
  // none adds nothing.
  const std::string enrolment_words =
      enrolments_failing == 0 ? ""
                              : ", " + std::to_string(enrolments_failing) + " enrolment sync" +
                                    (enrolments_failing == 1 ? "" : "s") + " failing";

  // The title carries the counts, so a tab left open shows failures without being looked at.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kPageRefreshSeconds) + "\">"
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                     "<title>pq640 fleet: " + std::to_string(failing) + " failing" + enrolment_words + "</title><style>" + kStyle +
                     "</style></head><body>\n";
  html += "<h1>Terminal fleet</h1><p class=\"summary\">" + std::to_string(order.size()) + " terminals, " +
          std::to_string(failing) + " failing or overdue, " + std::to_string(attention) + " needing attention" +
          enrolment_words + ". As of " + HostTimeText(snapshot.now) + "; this page reloads every " +
          std::to_string(kPageRefreshSeconds) + " s.</p>\n";
  html += SinkTable(snapshot);
  html += EnrolmentTable(snapshot);
  html += "<h2>Punches per hour, whole fleet, last 7 days</h2>\n" +
          FleetChartSvg(snapshot.fleet_per_hour, snapshot.first_hour, 1200, 130) + "\n";
  html += "<h2>Terminals, those needing attention first</h2>\n<table><colgroup><col style=\"width:11%\">"
          "<col style=\"width:10%\"><col style=\"width:9%\"><col style=\"width:10%\"><col style=\"width:5%\">"
          "<col style=\"width:5%\"><col style=\"width:4%\"><col><col style=\"width:6%\"><col style=\"width:5%\">"
          "<col style=\"width:176px\"></colgroup>\n<thead><tr><th>Terminal</th><th>Address</th><th>State</th>"
          "<th>Last success</th><th>Lag</th><th>Drift</th><th>Fails</th><th>Last error</th><th>IO records</th>"
          "<th>Admin</th><th>Punches/hour, 7 days</th></tr></thead><tbody>\n";
  for (const auto* view : order) html += Row(*view, snapshot.now);
  html += "</tbody></table>\n</body></html>\n";
  return html;
}

}  // namespace pq640collect
