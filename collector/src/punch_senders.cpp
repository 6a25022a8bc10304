// The two receivers: a webhook (a signed JSON batch) and the ERPNext
// Employee Checkin method (one form per punch).
#include <ctime>

#include "punch_payload.h"
#include "signature.h"
#include "sink_delivery.h"

namespace pq640collect {
namespace {

SendOutcome NoAnswer(const HttpAnswer& answer) {
  SendOutcome outcome;
  outcome.answer = answer.transport_error.empty() ? "no answer" : answer.transport_error;
  return outcome;
}

// The answer's status, its start and Retry-After; what it means is the sender's call.
SendOutcome Answered(const HttpAnswer& answer) {
  SendOutcome outcome;
  outcome.http_status = static_cast<int>(answer.status);
  outcome.answer = answer.body.substr(0, kAnswerBytes);
  outcome.retry_after = answer.retry_after;
  if (answer.status >= 200 && answer.status < 300) outcome.kind = SendOutcome::Kind::kAccepted;
  return outcome;
}

// 4xx answers that fault the request as a whole, never a punch in it: a
// wrong key, a moved or closed API, a proxy's refusal, wait a moment.
// Halving on them would park every punch; they are retried and shown in
// status until someone fixes the sink.
bool SinkAtFault(long status) {
  return status == 401 || status == 403 || status == 404 || status == 405 || status == 407 || status == 408 ||
         status == 421 || status == 425 || status == 429;
}

class WebhookSender : public PunchSender {
 public:
  WebhookSender(const SinkConfig& sink, const CollectorConfig& config, std::string secret)
      : sink_(sink), config_(config), secret_(std::move(secret)),
        http_(sink.connect_timeout, sink.timeout, sink.ca_file, kAnswerBytes) {}

  std::size_t MaxBatch() const override { return sink_.batch; }

  SendOutcome Send(std::span<const Punch* const> punches) override {
    const std::vector<const Punch*> list(punches.begin(), punches.end());
    const std::string body = WebhookBody(list, config_);
    std::string ids;
    for (const Punch* punch : list) ids += PunchId(*punch) + "\n";
    const std::string timestamp = std::to_string(std::time(nullptr));
    const HttpAnswer answer =
        http_.Post(sink_.url,
                   {"Content-Type: application/json", "X-PQ640-Timestamp: " + timestamp,
                    "X-PQ640-Signature: sha256=" + HmacSha256Hex(secret_, timestamp + "." + body),
                    // The same batch is the same key on every retry.
                    "Idempotency-Key: " + Sha256Hex(ids), "Expect:"},
                   body);
    if (answer.status == 0) return NoAnswer(answer);
    SendOutcome outcome = Answered(answer);
    if (answer.status >= 400 && answer.status < 500 && !SinkAtFault(answer.status)) {
      outcome.kind = SendOutcome::Kind::kRefused;
    }
    return outcome;
  }

 private:
  const SinkConfig& sink_;
  const CollectorConfig& config_;
  std::string secret_;
  HttpClient http_;
};

// The method's answers the open sync tools rely on, by their words.
constexpr const char* kDuplicateLog = "This employee already has a log with the same timestamp";
constexpr const char* kNoEmployee = "No Employee found for the given employee field value";
constexpr const char* kInactive = "Transactions cannot be created for an Inactive Employee";
// Enough of an error page to find those words in.
constexpr std::size_t kErpnextAnswerBytes = 64 * 1024;

class ErpnextSender : public PunchSender {
 public:
  ErpnextSender(const SinkConfig& sink, const CollectorConfig& config, std::string secret)
      : sink_(sink), config_(config), secret_(std::move(secret)),
        http_(sink.connect_timeout, sink.timeout, sink.ca_file, kErpnextAnswerBytes) {}

  std::size_t MaxBatch() const override { return 1; }

  SendOutcome Send(std::span<const Punch* const> punches) override {
    const Punch& punch = *punches[0];
    std::string base = sink_.url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const HttpAnswer answer =
        http_.Post(base + sink_.method,
                   {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json",
                    "Authorization: token " + secret_, "Expect:"},
                   ErpnextForm(punch, FindTerminal(config_, punch.terminal), sink_.time_zone));
    if (answer.status == 0) return NoAnswer(answer);
    SendOutcome outcome = Answered(answer);
    if (answer.body.find(kDuplicateLog) != std::string::npos) {
      outcome.kind = SendOutcome::Kind::kAccepted;  // it was delivered before
    } else if (outcome.kind != SendOutcome::Kind::kAccepted && (answer.body.find(kNoEmployee) != std::string::npos ||
                                                                answer.body.find(kInactive) != std::string::npos)) {
      outcome.kind = SendOutcome::Kind::kRefused;
    }
    return outcome;
  }

 private:
  const SinkConfig& sink_;
  const CollectorConfig& config_;
  std::string secret_;
  HttpClient http_;
};

}  // namespace

std::unique_ptr<PunchSender> MakeSender(const SinkConfig& sink, const CollectorConfig& config, std::string secret) {
  if (sink.kind == SinkKind::kErpnext) return std::make_unique<ErpnextSender>(sink, config, std::move(secret));
  return std::make_unique<WebhookSender>(sink, config, std::move(secret));
}

}  // namespace pq640collect
