/*
 * Starts one simulated terminal per name on its own loopback address and keeps a collector config
 * in a scratch directory. The config is rewritten after each change to names or management flags,
 * so Collect always runs against the current state. Enrol runs the admin tool against one gate,
 * Users reads what that terminal holds, and SyncOnce and List run the collector and check its
 * status.
 */
#include "managed_gates.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "record_json.h"

namespace pq640collect::testing {

ManagedGates::ManagedGates(int group, int first_host, const std::vector<std::string>& names,
                           const std::string& store_url)
    : group_(group), first_host_(first_host), store_url_(store_url), names_(names), managed_(names.size(), true) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    pq640sim::SimulatorOptions options;
    options.start_clock = pq640sim::DateTime{26, 3, 15, 12, 0, 0};
    auto terminal = std::make_unique<pq640sim::Simulator>(options);
    // A simulator that cannot listen on its address stops construction with the simulator's own
    // error.
    if (!terminal->StartTcp(Address(static_cast<int>(i)))) {
      throw std::runtime_error("simulator on " + Address(static_cast<int>(i)) + ": " + terminal->LastError());
    }
    terminals_.push_back(std::move(terminal));
  }
  // The config is written once every terminal is up, so every terminal appears in it.
  WriteConfig();
}

std::string ManagedGates::Address(int index) const {
  // For example, group 7, first host 10 and index 2 give 127.55.7.12.
  return "127.55." + std::to_string(group_) + "." + std::to_string(first_host_ + index);
}

void ManagedGates::Name(int index, const std::string& name) {
  names_.at(static_cast<std::size_t>(index)) = name;
  WriteConfig();
}

void ManagedGates::Manage(int index, bool managed) {
  managed_.at(static_cast<std::size_t>(index)) = managed;
  WriteConfig();
}

void ManagedGates::LimitUsers(int index, std::size_t users) {
  // The capacities are copied, changed in the user count only, and set back, so the other limits
  // stay as they were.
  auto capacities = Terminal(index).Model().Capacities();
  capacities.users = users;
  Terminal(index).Model().SetCapacities(capacities);
}

void ManagedGates::Enrol(int index, const PQ640_UserData& user) {
  // user.json is overwritten on each enrolment. A failed add fails the test and returns early from
  // this function only.
  const std::string file = dir_.Write("user.json", pq640admin::UserToJson(user).dump());
  const auto added = RunAdmin({"--tcp", Address(index), "users", "add", file}, dir_.path());
  ASSERT_EQ(added.status, 0) << added.output;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> ManagedGates::Users(int index) {
  const auto users = Terminal(index).Snapshot().stored.users;
  // Copying into a std::map orders the users by their id.
  return {users.begin(), users.end()};
}

Finished ManagedGates::Collect(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  // --config is appended after the caller's arguments, pointing at the config written last.
  all.insert(all.end(), {"--config", config_});
  return RunCollector(all, dir_.path());
}

Finished ManagedGates::SyncOnce() {
  Finished run = Collect({"run", "--once"});
  EXPECT_EQ(run.status, 0) << run.output;
  return run;
}

nlohmann::json ManagedGates::List() {
  const Finished list = Collect({"people", "list", "--json"});
  EXPECT_EQ(list.status, 0) << list.output;
  return nlohmann::json::parse(list.output);
}

void ManagedGates::WriteConfig() {
  std::string text = "[store]\nurl = \"" + store_url_ + "\"\n";
  for (std::size_t i = 0; i < names_.size(); ++i) {
    text += "[[terminal]]\nname = \"" + names_[i] + "\"\ntcp = \"" + Address(static_cast<int>(i)) + "\"\n";
    // An unmanaged terminal simply has no enrolments line.
    if (managed_[i]) text += "enrolments = \"managed\"\n";
  }
  config_ = dir_.Write("c.toml", text);
}

}  // namespace pq640collect::testing
