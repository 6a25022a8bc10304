// One HTTP peer through libcurl: POST a body, get the status, the start of
// the answer and Retry-After. TLS verification is always on (a ca_file
// changes whom to trust, never whether); proxies come from the usual
// environment variables; each request has a connect and an overall time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pq640collect {

struct HttpAnswer {
  long status = 0;                         // 0: no answer (time-out, refused, reset)
  std::string body;                        // at most the client's answer_limit bytes
  std::optional<std::int64_t> retry_after;  // seconds
  std::string transport_error;             // libcurl's words when status is 0
};

class HttpClient {
 public:
  HttpClient(std::chrono::seconds connect_timeout, std::chrono::seconds timeout, std::optional<std::string> ca_file,
             std::size_t answer_limit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Never follows a redirect: a moved API is an error to see, not to guess.
  HttpAnswer Post(const std::string& url, const std::vector<std::string>& headers, const std::string& body);

 private:
  void* curl_;
  std::chrono::seconds connect_timeout_, timeout_;
  std::optional<std::string> ca_file_;
  std::size_t answer_limit_;
};

// Retry-After as seconds from now: delta-seconds or an HTTP date.
std::optional<std::int64_t> ParseRetryAfter(const std::string& value, std::int64_t now);

}  // namespace pq640collect
