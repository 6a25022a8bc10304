// A sink's delivery process: delivers what is pending, waits for a wake-up
// (a cycle committed new punches) or its back-off, and again, until SIGTERM.
#pragma once

#include <csignal>

#include "config_file.h"
#include "sink_delivery.h"

namespace pq640collect {

// Set by SIGTERM or SIGINT in the delivery processes: the loop ends after the
// request in flight.
extern volatile std::sig_atomic_t g_deliverer_stop;
extern "C" void StopDeliverer(int);

void LogPass(const SinkConfig& sink, const PassReport& report);

// Runs in its own process; `reader` is the sink's wake-up pipe (-1: none, it
// looks every few seconds). Never returns: the process exits when stopped.
[[noreturn]] void RunDeliverer(const CollectorConfig& config, const SinkConfig& sink, int reader);

}  // namespace pq640collect
