// Delivering a sink's punches: in seq order from its cursor, in batches,
// each batch's fate committed with the cursor in one transaction. A batch is
// retried whole while the receiver is down or busy; punches it refuses are
// isolated by halving the batch and parked, and the rest go on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "config_file.h"
#include "http_client.h"
#include "sink_ledger.h"

namespace pq640collect {

// What a receiver made of one request.
struct SendOutcome {
  enum class Kind { kAccepted, kRefused, kRetry } kind = Kind::kRetry;
  std::optional<int> http_status;
  std::string answer;                       // the first 200 bytes of the answer, or what went wrong
  std::optional<std::int64_t> retry_after;  // seconds, from the receiver
};

// Sends punches to one receiver. A webhook takes a batch; ERPNext one at a time.
class PunchSender {
 public:
  virtual ~PunchSender() = default;
  virtual std::size_t MaxBatch() const = 0;
  virtual SendOutcome Send(std::span<const Punch* const> punches) = 0;
};

// The sender for the sink's kind; `secret` is its HMAC key or "key:secret".
std::unique_ptr<PunchSender> MakeSender(const SinkConfig& sink, const CollectorConfig& config, std::string secret);

// The wait before the next attempt after `failures` failures in a row: the
// sink's `retry` doubled each time with jitter (half to all of it), at least
// the receiver's Retry-After, at most 10 minutes.
std::int64_t RetryDelaySeconds(std::int64_t retry, int failures, std::optional<std::int64_t> retry_after,
                               std::mt19937_64& random);
inline constexpr std::int64_t kRetryCapSeconds = 600;
// How much of a receiver's answer is kept for status and `deliveries`.
inline constexpr std::size_t kAnswerBytes = 200;

struct PassReport {
  std::int64_t delivered = 0;
  std::int64_t parked = 0;
  bool failed = false;           // stopped at a failure; state records it
  bool busy = false;             // another process delivers to this sink now
  std::optional<std::int64_t> next_attempt;  // after a failure
  std::string error;
};

// Delivers what is pending (retries first, then new punches) until nothing
// is, or a failure: that failure and its back-off are recorded in the ledger.
PassReport DeliverPending(SinkLedger& ledger, const SinkConfig& sink, PunchSender& sender, std::mt19937_64& random);

}  // namespace pq640collect
