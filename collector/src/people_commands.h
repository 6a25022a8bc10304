// `pq640-collect people ...`: the enrolment directory from the command line.
// Commands change the directory only; the managed terminals follow at their
// next enrolment sync (at once in a running collector, or with run --once),
// except `push`, which syncs one terminal now.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "config_file.h"

namespace pq640collect {

struct PeopleCommand {
  CLI::App* command = nullptr;
  std::function<int(const CollectorConfig&)> run;  // after parsing, when `command` was given
};

// Adds `people` and its subcommands (each taking --config into `config_path`).
PeopleCommand AddPeopleCommand(CLI::App& app, std::string& config_path);

}  // namespace pq640collect
