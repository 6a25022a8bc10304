/*
 * Starts an in-process simulator on one address, set to the benchmark's terminal ID and a fixed
 * start clock, and preloaded with the given users and IO records in their wire form. The caller
 * owns the returned simulator; nullptr with a message means it could not listen.
 */
#include "simulator_terminal.h"

#include <cstring>

namespace pq640bench {

std::unique_ptr<pq640sim::Simulator> StartSimulator(const std::string& address,
                                                    std::span<const PQ640_UserData> users,
                                                    std::span<const PQ640_IORecord> io_records,
                                                    std::string* error) {
  pq640sim::SimulatorOptions options;
  options.settings.terminal_id = kTerminalId;
  options.start_clock = pq640sim::DateTime{25, 6, 1, 12, 0, 0};
  auto simulator = std::make_unique<pq640sim::Simulator>(options);

  // The same records the replay server's answers carry, so both answers are
  // byte for byte the same.
  pq640sim::StoredRecords records;
  for (const PQ640_UserData& user : users) records.users[user.id] = UserWire(user);
  records.io_records.resize(io_records.size());
  for (std::size_t i = 0; i < io_records.size(); ++i) {
    // Each record is copied byte for byte into its stored slot, in the same order as the span.
    std::memcpy(records.io_records[i].data(), &io_records[i], sizeof(PQ640_IORecord));
  }
  simulator->Model().SetStoredRecords(std::move(records));

  // The records are stored before listening starts, so no client can reach an empty simulator.
  if (!simulator->StartTcp(address)) {
    *error = "simulator " + address + ": " + simulator->LastError();
    return nullptr;
  }
  return simulator;
}

}  // namespace pq640bench
