// hr_receiver.py as a child process: a real HTTP peer on 127.0.0.1 with a
// free port, and what it received.
#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pq640collect::testing {

class HrReceiver {
 public:
  // Starts the receiver with these options in `dir`; waits (bounded) for its port.
  HrReceiver(const std::string& dir, const std::vector<std::string>& options);
  ~HrReceiver();  // stops it
  HrReceiver(const HrReceiver&) = delete;
  HrReceiver& operator=(const HrReceiver&) = delete;

  std::string Url(const std::string& path = "/punches") const;
  // Every punch received so far: {"at", "answer", "punch"} objects in arrival order.
  std::vector<nlohmann::json> Received() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

// A secret file of mode 0600 in `dir`.
std::string WriteSecret(const std::string& dir, const std::string& name, const std::string& secret);

}  // namespace pq640collect::testing
