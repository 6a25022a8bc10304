// `serve`: the fleet's page, /metrics, /api/status and /healthz over HTTP,
// read-only, from the store, so it shows every terminal of every collector
// sharing that store.
#pragma once

#include <optional>
#include <string>

#include "config_file.h"

namespace pq640collect {

inline constexpr const char* kDefaultListen = "127.0.0.1:9640";

struct ServeOptions {
  std::string listen = kDefaultListen;
  std::optional<std::string> token_file;
};

struct ListenAddress {
  std::string host;  // as given, without brackets
  int port = 0;
  bool loopback = false;
};

// "ADDRESS:PORT" or "[IPv6]:PORT" with a numeric address; nothing when it is not one.
std::optional<ListenAddress> ParseListen(const std::string& text);

// Reads the token: the file's first line without surrounding white space.
// Throws ConfigError when it cannot be read or holds no token.
std::string ReadToken(const std::string& path);

// Serves until SIGINT or SIGTERM. Returns the exit status; refuses (status
// 2, saying why) a non-loopback address without a token file.
int Serve(const CollectorConfig& config, const ServeOptions& options);

}  // namespace pq640collect
