// `run`: prepares the database, then runs the worker loop on N threads of
// this process. Each worker has its own library session (one terminal at a
// time) and its own database connection, so workers never wait for each
// other except on the database's own locks.
#pragma once

#include <optional>
#include <string>

#include "config_file.h"

namespace pq640collect {

// More threads than this buys nothing: a terminal is one thread's at a time,
// and each worker holds a database connection.
inline constexpr int kMaxWorkers = 1024;

struct RunOptions {
  bool once = false;
  int workers = 1;
  std::optional<std::string> claim_log;
};

// SIGINT and SIGTERM ask the run to end after the cycle in progress; SIGHUP
// asks for the configuration to be read again. Installed before anything
// else of `run`, so a stop sent while it starts up still ends it cleanly.
void InstallSignalHandlers();

// The exit status: 0, 1 when a --once cycle failed or a worker could not
// start.
int RunCollector(const CollectorConfig& config, const RunOptions& options);

}  // namespace pq640collect
