// The parent of the sinks' delivery processes, forked by the collector
// before its worker threads start (a fork copies only the calling thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "config_file.h"

namespace pq640collect {

// A stopping collector waits this long for a request in flight.
inline constexpr auto kStopGrace = std::chrono::seconds(15);
// A sink's process that ended is started again after this pause.
inline constexpr auto kRestartPause = std::chrono::seconds(5);

// Names the process as ps and top show it (15 characters at most).
void NameProcess(const std::string& name);

// SIGTERM to each, a bounded wait for the request in flight, then SIGKILL.
void EndProcesses(std::vector<pid_t>& pids, std::chrono::seconds grace);

// Runs in the supervising process until SIGTERM, then ends the sinks'
// processes and exits. `readers` are the sinks' wake-up pipes, in order.
// SIGHUP reads the configuration again.
[[noreturn]] void Supervise(const CollectorConfig& config, const std::vector<int>& readers);

}  // namespace pq640collect
