/*
 * Renders a FleetSnapshot as Prometheus text: MetricsText writes the per-terminal gauges, the
 * records counter, the cycle histogram, then the sink and enrolment families, in that order. Each
 * family starts with a HELP and TYPE header from Header, label values pass through
 * EscapeLabelValue and numbers through Number. GaugePerTerminal serves both terminal and enrolment
 * gauges and drops a terminal whose value is empty; the sink and enrolment families vanish
 * entirely when there are no sinks or no directory.
 */
#include "metrics_text.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <tuple>

namespace pq640collect {
namespace {

// The shortest text that reads back as the same double ("0.1", not "0.10000000000000001").
std::string Number(double value) {
  char text[40];
  // to_chars with no format gives the shortest round-trip text; any double's shortest form fits in
  // 40 characters.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Writes the "# HELP name help" and "# TYPE name type" lines; the help text is written as given.
void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Used by the records counter, whose samples carry a second label, log.
std::string TerminalLabel(const TerminalView& view) {
  return "terminal=\"" + EscapeLabelValue(view.status.name) + "\"";
}

// One gauge family with a sample per terminal that has a value.
template <typename View>
void GaugePerTerminal(std::string& out, const std::vector<View>& views, const char* name, const char* help,
                      const std::function<std::string(const View&)>& terminal,
                      const std::function<std::optional<double>(const View&)>& value) {
  // The header is written even when no view yields a value, so a family may have no samples.
  Header(out, name, "gauge", help);
  for (const View& view : views) {
    if (const auto sample = value(view)) {
      // Example: a terminal named a"b with value 3 gives name{terminal="a\"b"} 3.
      out += std::string(name) + "{terminal=\"" + EscapeLabelValue(terminal(view)) + "\"} " + Number(*sample) + "\n";
    }
  }
}

// Labels each sample with the terminal's stored name.
void PerTerminal(std::string& out, const FleetSnapshot& snapshot, const char* name, const char* help,
                 const std::function<std::optional<double>(const TerminalView&)>& value) {
  GaugePerTerminal<TerminalView>(out, snapshot.terminals, name, help,
                                 [](const TerminalView& view) { return view.status.name; }, value);
}

// Only the managed terminals, and nothing at all without them.
void PerManaged(std::string& out, const DirectoryView& directory, const char* name, const char* help,
                const std::function<std::optional<double>(const EnrolmentView&)>& value) {
  GaugePerTerminal<EnrolmentView>(out, directory.terminals, name, help,
                                  [](const EnrolmentView& view) { return view.terminal; }, value);
}

void Enrolments(std::string& out, const std::optional<DirectoryView>& directory) {
  // No directory in the snapshot: no enrolment family at all, not even a header.
  if (!directory) return;
  PerManaged(out, *directory, "pq640_enrolment_last_success_timestamp_seconds",
             "When the terminal's enrolments were last synced with the directory (Unix time).",
             [](const EnrolmentView& view) {
               // A managed terminal without a last success has no sample in this family.
               return view.last_success ? std::optional<double>(*view.last_success) : std::nullopt;
             });
  PerManaged(out, *directory, "pq640_enrolment_consecutive_failures", "Failed enrolment syncs in a row.",
             [](const EnrolmentView& view) { return std::optional<double>(view.failures); });
  PerManaged(out, *directory, "pq640_enrolment_refused_changes",
             "Enrolment changes the terminal refused in its last sync (a full table, or a result byte).",
             [](const EnrolmentView& view) { return std::optional<double>(view.refused); });
  // The conflicts and people families are fleet-wide: one unlabelled sample and four labelled
  // ones.
  Header(out, "pq640_enrolment_conflicts", "gauge",
         "People changed at two terminals since they were last in step, until people resolve.");
  out += "pq640_enrolment_conflicts " + std::to_string(directory->conflicts) + "\n";
  Header(out, "pq640_people", "gauge", "People in the enrolment directory, by kind and whether they were removed.");
  const PeopleCounts& people = directory->people;
  // All four kind and removed combinations are written every time, zero counts included.
  for (const auto& [kind, removed, count] : {std::tuple{"user", "false", people.users},
                                             std::tuple{"user", "true", people.removed_users},
                                             std::tuple{"admin", "false", people.admins},
                                             std::tuple{"admin", "true", people.removed_admins}}) {
    out += std::string("pq640_people{kind=\"") + kind + "\",removed=\"" + removed + "\"} " + std::to_string(count) + "\n";
  }
}

// One family with a sample per sink; none at all without sinks.
void PerSink(std::string& out, const FleetSnapshot& snapshot, const char* name, const char* type, const char* help,
             const std::function<double(const SinkView&)>& value) {
  // No sinks configured: the family, header included, is left out.
  if (snapshot.sinks.empty()) return;
  Header(out, name, type, help);
  for (const auto& view : snapshot.sinks) {
    out += std::string(name) + "{sink=\"" + EscapeLabelValue(view.status.sink) + "\"} " + Number(value(view)) + "\n";
  }
}

// Backlog, age and parked are gauges; delivered is a counter.
void Sinks(std::string& out, const FleetSnapshot& snapshot) {
  PerSink(out, snapshot, "pq640_sink_backlog_punches", "gauge",
          "Punches waiting for the sink: past its cursor, or parked and asked to be sent again.",
          [](const SinkView& view) { return static_cast<double>(view.status.backlog); });
  PerSink(out, snapshot, "pq640_sink_oldest_undelivered_age_seconds", "gauge",
          "How long the oldest waiting punch has been in the store; 0 when none waits.",
          [&snapshot](const SinkView& view) {
            // Clamped at 0: with now 1000 and the oldest punch stored at 940 the age is 60; at
            // 1030 it would be 0, not -30.
            return view.status.oldest_collected
                       ? static_cast<double>(std::max<std::int64_t>(0, snapshot.now - *view.status.oldest_collected))
                       : 0.0;
          });
  PerSink(out, snapshot, "pq640_sink_parked_punches", "gauge",
          "Punches the receiver refused, parked until retried or skipped (pq640-collect deliveries).",
          [](const SinkView& view) { return static_cast<double>(view.status.parked); });
  PerSink(out, snapshot, "pq640_sink_delivered_total", "counter", "Punches the sink's receiver took.",
          [](const SinkView& view) { return static_cast<double>(view.delivered); });
}

void CycleDurations(std::string& out, const CycleHistogram& histogram) {
  const char* name = "pq640_cycle_duration_seconds";
  Header(out, name, "histogram", "How long sync cycles took, all terminals and collectors sharing the store.");
  std::int64_t cumulative = 0;
  // Bucket samples are cumulative, and counts holds one entry per bound plus a last overflow
  // entry. With bounds 1 and 5 and counts 2, 3, 1, the buckets read 2 and 5, +Inf reads 6, and
  // _count is 6.
  for (std::size_t i = 0; i < kCycleBucketBounds.size(); ++i) {
    cumulative += histogram.counts[i];
    out += std::string(name) + "_bucket{le=\"" + Number(kCycleBucketBounds[i]) + "\"} " + std::to_string(cumulative) + "\n";
  }
  // The overflow entry joins only the +Inf bucket and the count.
  cumulative += histogram.counts.back();
  out += std::string(name) + "_bucket{le=\"+Inf\"} " + std::to_string(cumulative) + "\n";
  out += std::string(name) + "_sum " + Number(histogram.seconds) + "\n";
  out += std::string(name) + "_count " + std::to_string(cumulative) + "\n";
}

}  // namespace

// Only these three characters change; every other byte, tab and carriage return included, is
// copied as is. Example: a backslash becomes two backslashes and " becomes \".
std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string MetricsText(const FleetSnapshot& snapshot) {
  std::string out;
  PerTerminal(out, snapshot, "pq640_terminal_up", "1 while the terminal's last sync succeeded and it is not overdue.",
              [](const TerminalView& view) { return std::optional<double>(TerminalUp(view) ? 1 : 0); });
  PerTerminal(out, snapshot, "pq640_terminal_last_success_timestamp_seconds",
              "When the terminal was last synced successfully (Unix time).", [](const TerminalView& view) {
                return view.status.last_success ? std::optional<double>(*view.status.last_success) : std::nullopt;
              });
  PerTerminal(out, snapshot, "pq640_terminal_consecutive_failures", "Failed sync cycles in a row.",
              [](const TerminalView& view) { return std::optional<double>(view.status.failures); });
  PerTerminal(out, snapshot, "pq640_terminal_clock_drift_seconds",
              "The terminal's clock minus the host's, as of its last cycle.", [](const TerminalView& view) {
                return view.status.clock_drift ? std::optional<double>(*view.status.clock_drift) : std::nullopt;
              });
  // Two samples per terminal, io and admin, written even when a count is 0.
  Header(out, "pq640_records_collected_total", "counter", "Records held in the store, per terminal and log.");
  for (const auto& view : snapshot.terminals) {
    out += "pq640_records_collected_total{" + TerminalLabel(view) + ",log=\"io\"} " +
           std::to_string(view.status.io_records) + "\n";
    out += "pq640_records_collected_total{" + TerminalLabel(view) + ",log=\"admin\"} " +
           std::to_string(view.status.admin_records) + "\n";
  }
  // The histogram family is written even with no cycles recorded.
  CycleDurations(out, snapshot.cycles);
  Sinks(out, snapshot);
  Enrolments(out, snapshot.directory);
  return out;
}

}  // namespace pq640collect
