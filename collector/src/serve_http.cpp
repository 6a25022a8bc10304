/*
 * Serves read-only views of a shared store over HTTP: an HTML page, metrics text, status JSON and
 * a health probe. Serve parses and vets the listen address, optionally reads a bearer token and
 * installs a pre-routing check for it, binds, then runs the httplib listener on a second thread
 * while the main thread polls a signal flag. Every handler reaches the store through one
 * FleetReader, which opens the store, SQL session and sink ledger lazily under a mutex and drops
 * them after a StoreError. Answer turns such an error into a 503.
 */
#include "serve_http.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "delivery_commands.h"
#include "enrolment_status.h"
#include "fleet_snapshot.h"
#include "log_line.h"
#include "metrics_text.h"
#include "status_page.h"
#include "status_report.h"

namespace pq640collect {
namespace {

// Set only by the SIGINT/SIGTERM handler; a sig_atomic_t write can be done from a signal handler,
// and Serve's loop polls the flag.
volatile std::sig_atomic_t g_serve_stop = 0;
extern "C" void RequestServeStop(int) { g_serve_stop = 1; }

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token) {
  // Unequal lengths start at 1, so they can never compare equal. The loop still runs over all of
  // given, indexing token modulo its length, so the time taken depends only on given's length.
  // ReadToken never returns an empty token.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
  }
  return difference == 0;
}

// The store as the handlers share it: opened on first need, opened afresh
// after a failure, one request at a time. The sinks are the config's, read
// through their ledger when there are any.
class FleetReader {
 public:
  explicit FleetReader(const CollectorConfig& config) : config_(config) {}

  // Serialises all store access, so only one request at a time uses the handles. On first use, or
  // after a failure, it opens the store read-only and checks its schema before opening the
  // session, and opens the ledger only when sinks are configured. A StoreError from opening or
  // from body drops all three handles before rethrowing, so the next request reopens them instead
  // of reusing a broken connection.
  template <typename Body>
  auto With(const Body& body) {
    const std::lock_guard lock(mutex_);
    try {
      if (!store_) {
        store_ = OpenStore(config_.store_url, StoreAccess::kReadOnly);
        store_->RequireCurrentSchema();
        session_ = OpenSqlSession(config_.store_url, false);
        if (!config_.sinks.empty()) ledger_ = OpenSinkLedger(config_.store_url, true);
      }
      return body(*store_, *session_);
    } catch (const StoreError&) {
      store_.reset();
      session_.reset();
      ledger_.reset();
      throw;
    }
  }

  // Inside With: every configured sink's status, or its view.
  std::vector<SinkStatus> Sinks() { return ledger_ ? SinkStatuses(*ledger_, config_) : std::vector<SinkStatus>{}; }
  // Like Sinks and Enrolments, this is valid only inside a With body, where session_ is set and
  // the mutex is held. Without a ledger, meaning no sinks are configured, the result is empty.
  std::vector<SinkView> SinkViews(std::int64_t now) {
    return ledger_ ? ReadSinkViews(*ledger_, *session_, config_, now) : std::vector<SinkView>{};
  }
  std::optional<DirectoryView> Enrolments() { return ReadDirectoryView(*session_, config_); }

 private:
  const CollectorConfig& config_;
  std::mutex mutex_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<SqlSession> session_;
  std::unique_ptr<SinkLedger> ledger_;
};

// Runs the handler's body; a store that fails answers 503 with its words.
template <typename Body>
void Answer(httplib::Response& response, const Body& body) {
  // Only StoreError becomes a 503 carrying its message; any other exception passes on to the
  // library.
  try {
    body();
  } catch (const StoreError& error) {
    LogLine(LogLevel::kError, std::string("serve: ") + error.what());
    response.status = 503;
    response.set_content(std::string("the store does not answer: ") + error.what() + "\n", "text/plain; charset=utf-8");
  }
}

// with_hours is true for the HTML page and false for /metrics. The sink views use the snapshot's
// own now, so the whole snapshot shares one instant, and all of it is read within one With call.
FleetSnapshot Snapshot(FleetReader& reader, bool with_hours) {
  return reader.With([&reader, with_hours](Store& store, SqlSession& session) {
    FleetSnapshot snapshot = TakeSnapshot(store, session, std::time(nullptr), with_hours);
    snapshot.sinks = reader.SinkViews(snapshot.now);
    snapshot.directory = reader.Enrolments();
    return snapshot;
  });
}

void Route(httplib::Server& server, FleetReader& reader, const CollectorConfig& config) {
  // Handlers capture reader and config by reference; both live in Serve until after the listener
  // thread joins.
  server.Get("/healthz", [&](const httplib::Request&, httplib::Response& response) {
    Answer(response, [&] {
      // A trivial query proves the store answers; if it throws, Answer replies 503 instead of ok.
      reader.With([](Store&, SqlSession& session) { return session.Rows("SELECT 1").size(); });
      response.set_content("ok\n", "text/plain; charset=utf-8");
    });
  });
  server.Get("/api/status", [&](const httplib::Request&, httplib::Response& response) {
    Answer(response, [&] {
      // The status rows and the sink statuses are read under the same lock.
      const auto [rows, sinks] =
          reader.With([&](Store& store, SqlSession&) { return std::pair(store.Status(), reader.Sinks()); });
      // As `status --json` has it, the managed terminals' enrolment syncs included.
      response.set_content(WithEnrolmentStatus(StatusJsonText(rows, sinks, config, std::time(nullptr)), config),
                           "application/json");
    });
  });
  server.Get("/metrics", [&](const httplib::Request&, httplib::Response& response) {
    Answer(response, [&] { response.set_content(MetricsText(Snapshot(reader, false)), kMetricsContentType); });
  });
  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    Answer(response, [&] { response.set_content(StatusPage(Snapshot(reader, true)), "text/html; charset=utf-8"); });
  });
}

}  // namespace

std::optional<ListenAddress> ParseListen(const std::string& text) {
  // The last colon splits host from port, so colons inside a bracketed IPv6 address stay in the
  // host; a colon at position 0 means there is no host. Example: "[::1]:9640" gives host "[::1]"
  // and port 9640, then the brackets are stripped to "::1", which counts as loopback.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  ListenAddress address;
  address.host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // Allowing at most five digits keeps stoi within int range; leading zeros pass, so "00080"
  // becomes port 80.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  address.port = std::stoi(port);
  if (address.port < 1 || address.port > 65535) return std::nullopt;
  unsigned char bytes[16];
  if (address.host.front() == '[') {
    if (address.host.back() != ']') return std::nullopt;
    address.host = address.host.substr(1, address.host.size() - 2);
    if (inet_pton(AF_INET6, address.host.c_str(), bytes) != 1) return std::nullopt;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    address.loopback = std::equal(bytes, bytes + 16, kLoopback6);
    return address;
  }
  if (inet_pton(AF_INET, address.host.c_str(), bytes) != 1) return std::nullopt;
  // Any 127.x.x.x address counts as loopback, whereas for IPv6 only ::1 does.
  address.loopback = bytes[0] == 127;
  return address;
}

std::string ReadToken(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw ConfigError("--token-file " + path + ": cannot be read");
  std::string token;
  std::getline(file, token);
  // Strips spaces, tabs and a carriage return from both ends, so a file saved with CRLF line
  // endings still yields the bare token.
  const auto first = token.find_first_not_of(" \t\r");
  const auto last = token.find_last_not_of(" \t\r");
  token = first == std::string::npos ? "" : token.substr(first, last - first + 1);
  if (token.empty()) throw ConfigError("--token-file " + path + ": holds no token on its first line");
  return token;
}

int Serve(const CollectorConfig& config, const ServeOptions& options) {
  const auto address = ParseListen(options.listen);
  if (!address) {
    std::cerr << "pq640-collect: --listen wants ADDRESS:PORT with a numeric address, such as " << kDefaultListen
              << " or [::1]:9640\n";
    return 2;
  }
  // A loopback address may serve without a token, but any other address needs --token-file. A
  // ConfigError from ReadToken is not caught here.
  if (!address->loopback && !options.token_file) {
    std::cerr << "pq640-collect: serve on " << options.listen
              << " would show the fleet to the network without a password; give --token-file FILE "
                 "(requests then need \"Authorization: Bearer TOKEN\"), or listen on 127.0.0.1\n";
    return 2;
  }
  const std::optional<std::string> token = options.token_file ? std::optional(ReadToken(*options.token_file)) : std::nullopt;

  FleetReader reader(config);
  httplib::Server server;
  if (token) {
    server.set_pre_routing_handler([&token](const httplib::Request& request, httplib::Response& response) {
      const std::string given = request.get_header_value("Authorization");
      // Runs before routing on every path, /healthz included. A header "Bearer X" passes only when
      // X matches the token; anything else gets a 401 with a WWW-Authenticate challenge.
      if (given.rfind("Bearer ", 0) == 0 && SameToken(given.substr(7), *token)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 401;
      response.set_header("WWW-Authenticate", "Bearer realm=\"pq640\"");
      response.set_content("a bearer token is required\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  Route(server, reader, config);
  // The library's default adds SO_REUSEPORT: a second serve on the same port
  // would then start and share the requests instead of being refused.
  server.set_socket_options([](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port(address->host, address->port)) {
    std::cerr << "pq640-collect: cannot listen on " << options.listen << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // Installed only after a successful bind. The handler merely sets g_serve_stop, and the polling
  // loop below turns that into server.stop.
  struct sigaction action {};
  action.sa_handler = RequestServeStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  LogLine(LogLevel::kNotice, "serving the fleet on http://" + options.listen + "/" + (token ? " (bearer token required)" : ""));
  std::atomic<bool> ended{false};
  // listen_after_bind blocks until the server is stopped; ended also lets the loop exit if the
  // listener returns on its own.
  std::thread listener([&server, &ended] {
    server.listen_after_bind();
    ended = true;
  });
  while (g_serve_stop == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Stop first, then join: the listener thread must finish before reader and token, which the
  // handlers reference, go out of scope.
  server.stop();
  listener.join();
  return 0;
}

}  // namespace pq640collect
