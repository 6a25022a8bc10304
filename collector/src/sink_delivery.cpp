#include "sink_delivery.h"

#include <algorithm>
#include <ctime>

namespace pq640collect {
namespace {

// A batch's settled prefix: accepted or parked, in seq order, and the
// failure that stopped it, if any.
struct BatchResult {
  std::size_t settled = 0;
  std::vector<ParkedEntry> parked;
  std::optional<SendOutcome> failure;
};

ParkedEntry Parked(const Punch& punch, const SendOutcome& outcome) {
  return ParkedEntry{punch.seq, PunchId(punch), outcome.http_status, outcome.answer};
}

// Sends the punches; a refusal of more than one is split in halves until the
// refused ones stand alone. Halves go in order, so what is settled is
// always a prefix.
void SendSplitting(PunchSender& sender, std::span<const Punch* const> punches, BatchResult& result) {
  if (result.failure || punches.empty()) return;
  const SendOutcome outcome = sender.Send(punches);
  if (outcome.kind == SendOutcome::Kind::kAccepted) {
    result.settled += punches.size();
  } else if (outcome.kind == SendOutcome::Kind::kRetry) {
    result.failure = outcome;
  } else if (punches.size() == 1) {
    result.parked.push_back(Parked(*punches[0], outcome));
    result.settled += 1;
  } else {
    const std::size_t half = punches.size() / 2;
    SendSplitting(sender, punches.first(half), result);
    SendSplitting(sender, punches.subspan(half), result);
  }
}

std::string Describe(const SendOutcome& outcome) {
  if (!outcome.http_status) return outcome.answer;
  return "HTTP " + std::to_string(*outcome.http_status) + (outcome.answer.empty() ? "" : ": " + outcome.answer);
}

}  // namespace

std::int64_t RetryDelaySeconds(std::int64_t retry, int failures, std::optional<std::int64_t> retry_after,
                               std::mt19937_64& random) {
  const int doublings = std::clamp(failures - 1, 0, 20);
  const std::int64_t ceiling = std::min<std::int64_t>(kRetryCapSeconds, std::min(retry, kRetryCapSeconds) << doublings);
  std::uniform_int_distribution<std::int64_t> jitter(ceiling / 2, ceiling);
  return std::min(kRetryCapSeconds, std::max(jitter(random), retry_after.value_or(0)));
}

PassReport DeliverPending(SinkLedger& ledger, const SinkConfig& sink, PunchSender& sender, std::mt19937_64& random) {
  PassReport report;
  const auto claim = ledger.TryClaimSink(sink.name);
  if (!claim) {
    report.busy = true;
    return report;
  }
  const std::size_t batch = std::min<std::size_t>(sink.batch, sender.MaxBatch());
  while (true) {
    const SinkState state = ledger.State(sink.name);
    // Punches an operator asked to retry go first; then the new ones.
    std::vector<Punch> punches = ledger.RetryQueue(sink.name, batch);
    const bool retrying = !punches.empty();
    if (!retrying) punches = ledger.PunchesAfter(state.last_seq, sink.terminals, batch);
    if (punches.empty()) return report;

    // A user without an employee is parked unsent when the sink says so.
    BatchResult result;
    std::vector<const Punch*> sendable;
    std::vector<ParkedEntry> unmapped;
    for (const Punch& punch : punches) {
      if (sink.park_unmapped && !punch.employee) {
        unmapped.push_back(ParkedEntry{punch.seq, PunchId(punch), std::nullopt,
                                       "no employee is mapped to user " + std::to_string(punch.fields.user_id)});
      } else {
        sendable.push_back(&punch);
      }
    }
    SendSplitting(sender, sendable, result);
    // Settled: the unsent parked ones and the sent prefix; the cursor moves
    // over the longest run of settled punches from the batch's start.
    const std::int64_t settled_through =
        result.settled == sendable.size() ? punches.back().seq
        : sendable[result.settled]->seq - 1;
    SinkProgress progress;
    progress.from_seq = state.last_seq;
    progress.to_seq = retrying ? state.last_seq : std::max(state.last_seq, settled_through);
    for (const auto& entry : unmapped) {
      if (entry.seq <= settled_through) progress.parked.push_back(entry);
    }
    for (auto& entry : result.parked) progress.parked.push_back(std::move(entry));
    std::int64_t accepted = 0;
    std::size_t sent = 0;
    for (const Punch* punch : sendable) {
      if (sent++ >= result.settled) break;
      const bool parked = std::any_of(progress.parked.begin(), progress.parked.end(),
                                      [&](const ParkedEntry& entry) { return entry.seq == punch->seq; });
      if (parked) continue;
      ++accepted;
      if (retrying) progress.retries_accepted.push_back(punch->seq);
    }
    const std::int64_t now = std::time(nullptr);
    if (!progress.parked.empty() || !progress.retries_accepted.empty() || progress.to_seq != progress.from_seq) {
      if (!ledger.Advance(sink.name, progress, now)) {
        // Someone else moved the cursor: what they delivered is theirs.
        report.busy = true;
        return report;
      }
      report.delivered += accepted;
      report.parked += static_cast<std::int64_t>(progress.parked.size());
    }
    if (result.failure) {
      report.failed = true;
      report.error = Describe(*result.failure);
      const int failures = ledger.State(sink.name).failures + 1;
      report.next_attempt = now + RetryDelaySeconds(sink.retry.count(), failures, result.failure->retry_after, random);
      ledger.RecordFailure(sink.name, report.error, now, *report.next_attempt, failures);
      return report;
    }
  }
}

}  // namespace pq640collect
