/*
 * Gives the PostgreSQL tests their server and a database of their own on it. ServerUrl reads the
 * server's URL from the environment and treats an unset or empty variable as no server. Administer
 * runs one statement on a new connection of its own. FreshDatabase drops and creates its database
 * on construction and drops it again when destroyed.
 */
#include "fresh_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>

namespace pq640collect::testing {

std::optional<std::string> ServerUrl() {
  const char* url = std::getenv("PQ640_TEST_POSTGRES_URL");
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

void Administer(const std::string& server, const std::string& sql) {
  PGconn* connection = PQconnectdb(server.c_str());
  ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
  // Lowering the message level hides the notice that DROP DATABASE IF EXISTS gives when there is
  // nothing to drop.
  PQclear(PQexec(connection, "SET client_min_messages = warning"));
  PGresult* result = PQexec(connection, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  ASSERT_TRUE(ok) << sql << ": " << error;
}

FreshDatabase::FreshDatabase(const std::string& server, const std::string& purpose)
    : server_(server), name_("pq640_" + purpose + "_" + std::to_string(getpid())) {
  Administer(server_, "DROP DATABASE IF EXISTS " + name_);
  Administer(server_, "CREATE DATABASE " + name_);
}

// WITH (FORCE) ends sessions still connected to the database, which would otherwise stop the drop.
FreshDatabase::~FreshDatabase() { Administer(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

}  // namespace pq640collect::testing
