// Delivery beside collection: one process per sink, woken the moment a
// cycle commits new punches, so a sink that is down or slow delays neither
// another sink nor a terminal. Their parent, a supervising process, starts
// again any that ends; all of them die with the collector.
#pragma once

#include <sys/types.h>

#include <vector>

#include "config_file.h"

namespace pq640collect {

// Reads every sink's secret (refusing an open one, ConfigError), prepares the
// database (migrations, terminals, a cursor per sink): before anything runs.
void PrepareDelivery(const CollectorConfig& config);

class DeliveryService {
 public:
  DeliveryService() = default;
  ~DeliveryService() { Stop(); }
  DeliveryService(const DeliveryService&) = delete;
  DeliveryService& operator=(const DeliveryService&) = delete;

  // Starts the supervisor and through it a process per sink. Call before any
  // thread starts: a fork copies only the calling thread.
  void Start(const CollectorConfig& config);
  // Ends the processes after the request in flight (bounded), then kills them.
  void Stop();

 private:
  pid_t supervisor_ = -1;
};

// From the collector's SIGHUP handler (async-signal-safe): the sinks'
// supervisor reads the configuration again too.
void ForwardReloadToDelivery();

// Called after a cycle committed new punches, in any process of the
// collector: wakes every sink's process. Never blocks, never fails.
void NotifyDeliverers();

// `run --once`: each sink delivers what is pending, once, in this process;
// 1 when a sink failed.
int DeliverOnce(const CollectorConfig& config);

}  // namespace pq640collect
