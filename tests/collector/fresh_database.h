// The PostgreSQL tests' server (scripts/pg-test-cluster passes its URL in
// PQ640_TEST_POSTGRES_URL; without it they skip) and a database of their
// own on it.
#pragma once

#include <optional>
#include <string>

namespace pq640collect::testing {

std::optional<std::string> ServerUrl();

// Runs one statement as the server's administrator; fails the test otherwise.
void Administer(const std::string& server, const std::string& sql);

// A database of its own on the test server, dropped afterwards.
class FreshDatabase {
 public:
  FreshDatabase(const std::string& server, const std::string& purpose);
  ~FreshDatabase();
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;
  std::string Url() const { return server_.substr(0, server_.rfind('/') + 1) + name_; }

 private:
  std::string server_;
  std::string name_;
};

}  // namespace pq640collect::testing
