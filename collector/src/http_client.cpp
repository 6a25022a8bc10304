/*
 * Sends POSTs through one reused libcurl easy handle. Each Post resets the options but keeps the
 * handle, and collects into a stack Exchange the body (capped at answer_limit by KeepBody) and the
 * Retry-After value (by KeepHeader). Transport failures are returned in transport_error, not
 * thrown. ParseRetryAfter turns the header into a number of seconds.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

namespace pq640collect {
namespace {

struct Exchange {
  std::string body;
  std::size_t limit = 0;
  std::string retry_after;
};

extern "C" std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Space left under the limit, 0 once the body is full; e.g. limit 100, body 90, chunk 30 keeps
  // 10. Returning the full size tells libcurl the chunk was handled, so the transfer goes on and
  // the excess is dropped.
  const std::size_t room = exchange.limit - std::min(exchange.limit, exchange.body.size());
  exchange.body.append(data, std::min(room, bytes));
  return bytes;
}

extern "C" std::size_t KeepHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  std::string line(data, bytes);
  // The name is lowercased for a case-insensitive match. A line with no colon, such as the status
  // line, is rejected by the npos check.
  std::string name = line.substr(0, line.find(':'));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "retry-after" && line.find(':') != std::string::npos) {
    std::string value = line.substr(line.find(':') + 1);
    // Trims leading spaces and tabs and trailing whitespace, including the CRLF.
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    // When the header repeats, the last value wins.
    exchange.retry_after = value;
  }
  return bytes;
}

// libcurl's global set-up, once per process, before any handle.
void InitialiseOnce() {
  // The static initialiser runs once, thread-safely. A failed init is remembered, so every later
  // call throws.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!done) throw std::runtime_error("libcurl could not be initialised");
}

}  // namespace

std::optional<std::int64_t> ParseRetryAfter(const std::string& value, std::int64_t now) {
  if (value.empty()) return std::nullopt;
  // Delta-seconds form, e.g. "120" gives 120. More than 9 digits is capped at 999999999 so that
  // stoll cannot overflow.
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return value.size() > 9 ? std::int64_t{999999999} : std::stoll(value);
  }
  // HTTP-date form, parsed by curl_getdate, which returns -1 for text it cannot read. A date
  // already past gives 0.
  const std::time_t at = curl_getdate(value.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - now);
}

HttpClient::HttpClient(std::chrono::seconds connect_timeout, std::chrono::seconds timeout,
                       std::optional<std::string> ca_file, std::size_t answer_limit)
    : connect_timeout_(connect_timeout), timeout_(timeout), ca_file_(std::move(ca_file)), answer_limit_(answer_limit) {
  InitialiseOnce();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw std::runtime_error("libcurl could not make a handle");
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpAnswer HttpClient::Post(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
  CURL* curl = static_cast<CURL*>(curl_);
  curl_easy_reset(curl);  // keeps the connection cache: one sink, one kept-alive connection
  Exchange exchange;
  exchange.limit = answer_limit_;
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS; `body` stays alive because curl_easy_perform returns only
  // when the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The timeouts are given in seconds and set in milliseconds.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count() * 1000));
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters in a threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed, so a 3xx comes back as the status.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_->c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  // The header list is freed only after the transfer, because libcurl reads it while sending.
  curl_slist_free_all(list);
  HttpAnswer answer;
  if (code != CURLE_OK) {
    // Prefers the detailed error buffer, falling back to curl_easy_strerror when the buffer is
    // empty.
    answer.transport_error = error[0] != 0 ? error : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(exchange.body);
  // The Retry-After value is parsed against the time the answer arrived.
  answer.retry_after = ParseRetryAfter(exchange.retry_after, std::time(nullptr));
  return answer;
}

}  // namespace pq640collect
