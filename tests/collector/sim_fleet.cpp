/*
 * Runs a fleet of simulated terminals on loopback addresses for the collector tests, and gives
 * helpers that build raw punch records and enrolled users, read back what the collector stored,
 * and write config files into a private temporary directory. SimFleet owns one simulator per
 * terminal. Log, Add, Clock and SetClock each reach a terminal by its zero-based index through
 * Terminal, which throws std::out_of_range for a bad index. DatabaseLogs and Sorted let a test
 * compare a store's records with a terminal's own log regardless of order. ScratchDirectory holds
 * the files that FleetConfig's text is written to.
 */
#include "sim_fleet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pq640collect::testing {

// Each terminal starts listening before the next one is made. If one fails to start, the throw
// destroys the terminals already in terminals_ along with the failed one, so no simulator is left
// running.
SimFleet::SimFleet(int group, int count, const pq640sim::GeneratedRecordCounts& generated,
                   const pq640sim::DateTime& clock)
    : group_(group) {
  for (int i = 0; i < count; ++i) {
    pq640sim::SimulatorOptions options;
    options.start_clock = clock;
    options.generated = generated;
    auto terminal = std::make_unique<pq640sim::Simulator>(options);
    if (!terminal->StartTcp(Address(i))) {
      throw std::runtime_error("simulator on " + Address(i) + ": " + terminal->LastError());
    }
    terminals_.push_back(std::move(terminal));
  }
}

std::string SimFleet::Address(int index) const {
  return "127.55." + std::to_string(group_) + "." + std::to_string(index + 1);
}

Records SimFleet::Log(int index, LogKind log) {
  // Works on a copy of the snapshot's stored records, so later changes to the terminal do not show
  // in the returned list.
  const auto stored = Terminal(index).Snapshot().stored;
  const auto& records = log == LogKind::kIo ? stored.io_records : stored.admin_records;
  return Records(records.begin(), records.end());
}

void SimFleet::Add(int index, LogKind log, const Records& records) {
  // Copies the whole stored state, appends to one log and writes the state back. The other log
  // goes back unchanged.
  auto stored = Terminal(index).Snapshot().stored;
  auto& target = log == LogKind::kIo ? stored.io_records : stored.admin_records;
  target.insert(target.end(), records.begin(), records.end());
  Terminal(index).Model().SetStoredRecords(std::move(stored));  // stable sort by time
}

pq640sim::DateTime SimFleet::Clock(int index) { return Terminal(index).Snapshot().terminal_time; }

void SimFleet::SetClock(int index, const pq640sim::DateTime& time) {
  // The model's refusal turns into an exception, so a test cannot go on with a clock it did not
  // get.
  if (!Terminal(index).Model().SetClock(time)) throw std::invalid_argument("invalid clock");
}

RawRecord IoRecord(const PQ640_DateTime& time, std::uint32_t user, std::uint8_t in_out, std::uint32_t work_code) {
  RawRecord raw{};
  // Takes the first six bytes of the time value as the record's time field. User and work code
  // follow as little-endian 32-bit values in bytes 6 to 9 and 12 to 15.
  std::memcpy(raw.data(), &time, 6);
  for (int i = 0; i < 4; ++i) {
    raw[6 + i] = static_cast<std::uint8_t>(user >> (8 * i));
    raw[12 + i] = static_cast<std::uint8_t>(work_code >> (8 * i));
  }
  raw[10] = 1;
  raw[11] = in_out;
  return raw;
}

PQ640_UserData EnrolledUser(std::uint32_t id, int seed) {
  PQ640_UserData user{};
  user.id = id;
  user.template_count = 2;
  // The 960 bytes fill two templates of 480. For example, i = 500 goes to template 1 at byte 20,
  // with value (seed*31 + 6500 + 71) truncated to a byte.
  for (int i = 0; i < 960; ++i) user.templates[i / 480][i % 480] = static_cast<std::uint8_t>(seed * 31 + i * 13 + i / 7);
  user.code_length = 4;
  std::memcpy(user.code, "4711", 4);
  std::memcpy(user.info, "Ann", 3);
  return user;
}

PQ640_DateTime Shifted(const pq640sim::DateTime& time, std::int64_t seconds) {
  const PQ640_DateTime base{time.year, time.month, time.day, time.hour, time.minute, time.second};
  // Round-trips through wall seconds, so a shift of 0 only converts the simulator's time into the
  // PQ640 form.
  return FromWallSeconds(WallSeconds(base) + seconds);
}

std::map<std::string, Records> DatabaseLogs(Store& store, LogKind log) {
  std::map<std::string, Records> logs;
  store.Export(log, ExportFilter{},
               [&](const ExportRow& row) { logs[row.terminal].push_back(row.raw); });
  return logs;
}

Records Sorted(Records records) {
  // Takes its argument by value and sorts that copy, so two logs can be compared without regard to
  // order.
  std::sort(records.begin(), records.end());
  return records;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = std::filesystem::temp_directory_path() / "pq640-collect-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the string's writable buffer is passed.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Uses the error_code overload so that a failed removal cannot throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::Write(const std::string& name, const std::string& text) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned. A failed open is not reported.
  std::ofstream(file) << text;
  return file;
}

std::string FleetConfig(const std::string& store_url, const std::vector<std::string>& addresses,
                        const std::string& extra) {
  std::string text = "[store]\nurl = \"" + store_url + "\"\n";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Terminals are named t1, t2 and so on in address order. The extra text goes at the end of
    // each terminal's table, before the next table starts.
    text += "[[terminal]]\nname = \"t" + std::to_string(i + 1) + "\"\ntcp = \"" + addresses[i] + "\"\n" + extra + "\n";
  }
  return text;
}

}  // namespace pq640collect::testing
