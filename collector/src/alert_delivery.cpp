/*
 * Delivers one AlertEvent through whichever channels an AlertConfig names. RunCommand spawns
 * /bin/sh -c with the event's fields added to the environment, and PostWebhook posts the same
 * fields as a JSON object built by AlertJson. Fields is the one source of names and values for
 * both channels, so the environment variables and the JSON keys always match. Each channel stops
 * within its own time bound, logs a failure with its reason and returns false. DeliverAlert runs
 * every configured channel and reports true only when each one succeeded.
 */
#include "alert_delivery.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "log_line.h"

// The process's own environment, copied into the command's with the event's variables added.
extern char** environ;

namespace pq640collect {
namespace {

// The event's three name/value pairs. A "sink:NAME" subject gives PQ640_ALERT_SINK; any other
// subject gives PQ640_ALERT_TERMINAL, including a subject with no colon, which SplitSubject treats
// as a terminal.
std::vector<std::pair<std::string, std::string>> Fields(const AlertEvent& event) {
  const auto [kind, name] = SplitSubject(event.subject);
  return {{"PQ640_ALERT_KIND", event.kind},
          {kind == "sink" ? "PQ640_ALERT_SINK" : "PQ640_ALERT_TERMINAL", name},
          {"PQ640_ALERT_MESSAGE", event.message}};
}

bool RunCommand(const std::string& command, const AlertEvent& event) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Inherited PQ640_ALERT_ entries are dropped, so a stale value from the collector's own
    // environment never sits beside the event's value under the same name.
    if (std::string(*entry).rfind("PQ640_ALERT_", 0) != 0) environment.emplace_back(*entry);
  }
  for (const auto& [key, value] : Fields(event)) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings held by `environment`, so that vector must stay unchanged until
  // posix_spawn has used them.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const char* arguments, so the literals are kept in strings whose buffers
  // can be passed.
  std::string shell = "/bin/sh", dash_c = "-c", text = command;
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = 0;
  if (const int error = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()); error != 0) {
    LogLine(LogLevel::kError, "alert command " + command + ": cannot start: " + std::strerror(error));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAlertCommandSeconds);
  int status = 0;
  // Polls every 20 ms instead of blocking in waitpid, so a hung command can be killed at the
  // deadline. With kAlertCommandSeconds = 30 this is at most about 1500 polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      LogLine(LogLevel::kError, "alert command " + command + ": still running after " +
                                    std::to_string(kAlertCommandSeconds) + " s, killed; the alert is tried again");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only a normal exit with status 0 counts as delivered. A nonzero status or a death by signal is
  // a failure, and the caller plans the event again.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  LogLine(LogLevel::kError, "alert command " + command + ": " +
                                (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                   : "killed by signal " + std::to_string(WTERMSIG(status))) +
                                "; the alert is tried again");
  return false;
}

// Write callback that accepts and drops the response body. Without it, curl's default handler
// would write the body to stdout.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool PostWebhook(const std::string& url, const AlertEvent& event) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  const std::string body = AlertJson(event);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // CURLOPT_POSTFIELDS keeps a pointer instead of copying the data, so `body` has to live until
  // curl_easy_perform returns, which it does as a local here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kAlertWebhookSeconds);
  // Keeps curl from using signals to enforce CURLOPT_TIMEOUT.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // The response code is read only after a transfer that succeeded; after a failed one, `status`
  // stays 0.
  if (result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Only 2xx counts as delivered. Redirects are not followed, so a 3xx answer is also a failure.
  if (result == CURLE_OK && status >= 200 && status < 300) return true;
  LogLine(LogLevel::kError, "alert webhook " + url + ": " +
                                (result != CURLE_OK ? std::string(curl_easy_strerror(result))
                                                    : "answered " + std::to_string(status)) +
                                "; the alert is tried again");
  return false;
}

}  // namespace

std::string AlertJson(const AlertEvent& event) {
  // The environment's names without their prefix, in lower case: kind, terminal or sink, message.
  nlohmann::json json;
  for (const auto& [key, value] : Fields(event)) {
    // Strips the shared prefix and lower-cases the rest, so "PQ640_ALERT_MESSAGE" becomes
    // "message".
    std::string name = key.substr(std::string("PQ640_ALERT_").size());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    json[name] = value;
  }
  return json.dump();
}

bool DeliverAlert(const AlertConfig& config, const AlertEvent& event) {
  bool delivered = true;
  // The channel call comes before `&& delivered`, so it runs even after the other channel has
  // failed. With no channel configured, the result stays true.
  if (config.command) delivered = RunCommand(*config.command, event) && delivered;
  if (config.webhook) delivered = PostWebhook(*config.webhook, event) && delivered;
  return delivered;
}

}  // namespace pq640collect
