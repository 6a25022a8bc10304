// A real HTTP client (libcurl) for the tests of `serve`, loopback only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pq640collect::testing {

struct HttpAnswer {
  long status = 0;  // 0: no answer at all
  std::string body;
  std::string content_type;
  double seconds = 0;  // the whole exchange
};

// GET url (it must name a 127.x.y.z host), with "Authorization: <authorization>" when given.
HttpAnswer HttpGet(const std::string& url, const std::optional<std::string>& authorization = std::nullopt);
// Polls url until anything answers; false when nothing did in time.
bool WaitForHttp(const std::string& url, std::chrono::seconds timeout,
                 const std::optional<std::string>& authorization = std::nullopt);

}  // namespace pq640collect::testing
