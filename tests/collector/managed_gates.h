// Simulated terminals whose enrolments the collector manages, for the tests
// of the store and the fleet views: terminals on 127.55.GROUP.(first + i)
// under names the test may change, a config written from them, the admin
// tool to enrol at a gate as an installer would, the collector to sync.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "collector_process.h"
#include "pq640sim/simulator.h"
#include "sim_fleet.h"

namespace pq640collect::testing {

class ManagedGates {
 public:
  // One terminal per name, all managed; host numbers first_host, first_host + 1, ...
  ManagedGates(int group, int first_host, const std::vector<std::string>& names,
               const std::string& store_url = "sqlite:att.db");

  std::string Address(int index) const;
  pq640sim::Simulator& Terminal(int index) { return *terminals_.at(static_cast<std::size_t>(index)); }
  // Renames the terminal in the config (not in the store).
  void Name(int index, const std::string& name);
  void Manage(int index, bool managed);
  // At most this many users on the terminal; the next one is refused.
  void LimitUsers(int index, std::size_t users);

  // pq640-admin users add at gate `index`.
  void Enrol(int index, const PQ640_UserData& user);
  // Every user the terminal holds, in its wire form.
  std::map<std::uint32_t, std::vector<std::uint8_t>> Users(int index);

  Finished Collect(const std::vector<std::string>& arguments);
  Finished SyncOnce();  // run --once, expected to succeed
  nlohmann::json List();  // people list --json

  const std::string& config() const { return config_; }
  const std::string& scratch() const { return dir_.path(); }
  std::string Database() const { return dir_.path() + "/att.db"; }

 private:
  void WriteConfig();

  int group_, first_host_;
  std::string store_url_;
  std::vector<std::string> names_;
  std::vector<bool> managed_;
  std::vector<std::unique_ptr<pq640sim::Simulator>> terminals_;
  ScratchDirectory dir_;
  std::string config_;
};

}  // namespace pq640collect::testing
