/*
 * Performs a single GET with libcurl, collecting the body, status, content type and total time
 * into an HttpAnswer. Any failure of the transfer leaves status at 0. WaitForHttp polls HttpGet
 * every 100 ms until some status arrives or the deadline passes.
 */
#include "http_get.h"

#include <curl/curl.h>

#include <stdexcept>
#include <thread>

namespace pq640collect::testing {
namespace {

// libcurl's write callback. Returning the full byte count tells libcurl the data was taken; any
// other count would abort the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpAnswer HttpGet(const std::string& url, const std::optional<std::string>& authorization) {
  if (url.rfind("http://127.", 0) != 0) throw std::invalid_argument("tests speak HTTP to loopback only: " + url);
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  curl_slist* headers = nullptr;
  if (authorization) headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // "*" makes libcurl ignore proxy settings from the environment for every host.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  // When the transfer fails, the answer keeps its defaults, with status 0.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) answer.content_type = type;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &answer.seconds);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

bool WaitForHttp(const std::string& url, std::chrono::seconds timeout,
                 const std::optional<std::string>& authorization) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Any status counts, including 401 or 500, since the loop only waits for the server to be
    // listening.
    if (HttpGet(url, authorization).status != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace pq640collect::testing
