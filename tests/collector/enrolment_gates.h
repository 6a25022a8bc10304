// Managed simulators named gate-1..gate-N with a collector configuration
// for them, and the admin tool's enrol and delete, for the enrolment tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "collector_process.h"
#include "enrolment_record.h"
#include "record_json.h"
#include "sim_fleet.h"

namespace pq640collect::testing {

inline PQ640_UserData Enrollee(std::uint32_t id, int seed) { return EnrolledUser(id, seed); }

class Gates {
 public:
  // Managed terminals gate-1..gate-N on SimFleet group `group`, each with
  // the given groups (none: the default).
  Gates(int group, const std::vector<std::string>& groups, const std::string& store_url = "sqlite:att.db",
        const std::string& collector_table = "")
      : fleet_(group, static_cast<int>(groups.size()), {}) {
    std::string text = "[store]\nurl = \"" + store_url + "\"\n" + collector_table;
    for (int i = 0; i < fleet_.size(); ++i) {
      text += "[[terminal]]\nname = \"gate-" + std::to_string(i + 1) + "\"\ntcp = \"" + fleet_.Address(i) +
              "\"\nenrolments = \"managed\"\n";
      if (!groups[static_cast<std::size_t>(i)].empty()) text += "groups = " + groups[static_cast<std::size_t>(i)] + "\n";
    }
    config_ = dir_.Write("c.toml", text);
  }

  // pq640-admin users add at gate `index` (from 0).
  void Enrol(int index, const PQ640_UserData& user) {
    const std::string file = dir_.Write("user.json", pq640admin::UserToJson(user).dump());
    const auto added = RunAdmin({"--tcp", fleet_.Address(index), "users", "add", file}, dir_.path());
    ASSERT_EQ(added.status, 0) << added.output;
  }
  void Delete(int index, std::uint32_t id) {
    const auto deleted = RunAdmin({"--tcp", fleet_.Address(index), "users", "delete", std::to_string(id)}, dir_.path());
    ASSERT_EQ(deleted.status, 0) << deleted.output;
  }
  // The user's record as the terminal holds it (its wire form), or nothing.
  std::optional<std::vector<std::uint8_t>> Held(int index, std::uint32_t id) {
    const auto users = fleet_.Terminal(index).Snapshot().stored.users;
    const auto found = users.find(id);
    if (found == users.end()) return std::nullopt;
    return found->second;
  }
  Finished Collect(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"--config", config_});
    return RunCollector(all, dir_.path());
  }
  Finished SyncOnce(int workers = 1) {
    Finished run = Collect({"run", "--once", "--workers", std::to_string(workers)});
    EXPECT_EQ(run.status, 0) << run.output;
    return run;
  }
  nlohmann::json List() {
    const Finished list = Collect({"people", "list", "--json"});
    EXPECT_EQ(list.status, 0) << list.output;
    return nlohmann::json::parse(list.output);
  }
  std::string Database() const { return dir_.path() + "/att.db"; }
  const std::string& config() const { return config_; }
  std::string Write(const std::string& name, const std::string& text) const { return dir_.Write(name, text); }
  const std::string& scratch() const { return dir_.path(); }
  SimFleet& fleet() { return fleet_; }

 private:
  SimFleet fleet_;
  ScratchDirectory dir_;
  std::string config_;
};

}  // namespace pq640collect::testing
