// The store's side of delivery to HR systems: per sink a cursor over `seq`
// (the punches it has been given), the punches a receiver refused (parked,
// until retried or skipped), and the map from user IDs to employees.
// Opened on its own connection, so a delivery never shares a transaction
// with a cycle's commit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_file.h"
#include "record_layout.h"
#include "store.h"

namespace pq640collect {

// One stored IO record, as a sink sees it.
struct Punch {
  std::string terminal;
  std::string terminal_uid;  // the terminal's key, kept across renames
  std::string local_time;
  std::optional<std::string> utc_time;
  IoFields fields;
  RawRecord raw{};
  std::uint32_t twin = 0;
  std::int64_t seq = 0;
  bool late = false;
  std::int64_t collected_at = 0;
  std::optional<std::string> employee;  // from the imported map
};

// The punch's key for every receiver, forever: the terminal's key, the
// record's 16 bytes and its position among identical records. Neither a
// rename nor collecting it again changes it.
std::string PunchId(const Punch& punch);

struct ParkedEntry {
  std::int64_t seq = 0;
  std::string punch_id;
  std::optional<int> http_status;  // none when it was never sent (no employee)
  std::string answer;              // the first 200 bytes of the receiver's answer, or why
};

struct ParkedPunch {
  std::string sink;
  Punch punch;
  ParkedEntry entry;
  std::int64_t parked_at = 0;
};

// What one delivered stretch commits, all or nothing.
struct SinkProgress {
  std::int64_t from_seq = 0;  // the cursor it started from
  std::int64_t to_seq = 0;    // where the cursor goes (the last punch given to the sink)
  std::vector<ParkedEntry> parked;            // refused now (new, or retried and refused again)
  std::vector<std::int64_t> retries_accepted;  // parked punches a retry delivered
};

struct SinkState {
  std::int64_t last_seq = 0;
  std::optional<std::int64_t> last_attempt;
  std::optional<std::int64_t> last_success;
  int failures = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> next_attempt;
};

struct SinkStatus {
  std::string sink;
  SinkState state;
  std::int64_t backlog = 0;                      // punches not delivered yet (retries included)
  std::optional<std::int64_t> oldest_collected;  // when the oldest of them was stored
  std::int64_t parked = 0;
};

class SinkLedger {
 public:
  virtual ~SinkLedger() = default;
  // A cursor for the sink at the start of the store, when it has none.
  virtual void RegisterSink(const std::string& sink) = 0;
  virtual SinkState State(const std::string& sink) = 0;
  // IO punches of these terminals with seq > after, in seq order.
  virtual std::vector<Punch> PunchesAfter(std::int64_t after, const std::vector<std::string>& terminals,
                                          std::size_t limit) = 0;
  // Parked punches an operator asked to send again, in seq order.
  virtual std::vector<Punch> RetryQueue(const std::string& sink, std::size_t limit) = 0;
  // Commits the stretch; false, and nothing written, when the cursor is no
  // longer at from_seq (someone else delivered meanwhile).
  virtual bool Advance(const std::string& sink, const SinkProgress& progress, std::int64_t at) = 0;
  virtual void RecordFailure(const std::string& sink, const std::string& error, std::int64_t at,
                             std::int64_t next_attempt, int failures) = 0;
  virtual SinkStatus Status(const SinkConfig& sink) = 0;
  // Parked punches (state "parked"), of one sink or all, in sink and seq order.
  virtual std::vector<ParkedPunch> Parked(const std::optional<std::string>& sink) = 0;
  // Parked punches to "retry" or "skipped", of one sink and/or one id; how many.
  virtual std::int64_t MarkParked(const std::optional<std::string>& sink, const std::optional<std::string>& id,
                                  const std::string& state) = 0;
  // Adds or replaces user-to-employee rows, in one transaction.
  virtual std::int64_t ImportEmployees(const std::vector<std::pair<std::uint32_t, std::string>>& rows,
                                       std::int64_t at) = 0;
  // Only one process at a time delivers to a sink: nothing when another does.
  virtual std::unique_ptr<Claim> TryClaimSink(const std::string& sink) = 0;
};

// The collector's store URL; the schema must be current.
std::unique_ptr<SinkLedger> OpenSinkLedger(const std::string& url, bool read_only);

}  // namespace pq640collect
