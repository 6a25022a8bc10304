#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "postgres_store.h"
#include "sqlite_store.h"
#include "store.h"

namespace pq640collect {
namespace {

// The store holds matching templates and codes once enrolments are managed:
// a new database file is the collector's user's alone (SQLite gives its
// journal files the same mode). An empty file is a valid SQLite database.
void CreatePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    throw StoreError("SQLite: cannot create " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

std::unique_ptr<Store> OpenStore(const std::string& url, StoreAccess access) {
  if (url.rfind("sqlite:", 0) == 0) {
    if (access == StoreAccess::kCreate) CreatePrivateFile(url.substr(7));
    return OpenSqliteStore(url.substr(7), access);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) return OpenPostgresStore(url, access);
  throw StoreError("unknown store URL \"" + url + "\": use sqlite:FILE or postgresql://...");
}

}  // namespace pq640collect
