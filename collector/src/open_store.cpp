#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log_line.h"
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

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

void TightenStoreFile(const std::string& url) {
  if (url.rfind("sqlite:", 0) != 0) return;
  const std::string path = url.substr(7);
  // SQLite gives a new -wal or -journal the database file's mode; one left
  // from before keeps its own, and holds the same pages.
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) continue;
    if (chmod(file.c_str(), 0600) != 0) {
      // Not the owner: say so every time, but collect all the same.
      LogLine(LogLevel::kError, "store " + file + ": mode " + ModeText(info.st_mode) +
                                    " lets others read the enrolment templates it holds, and it cannot be changed (" +
                                    std::strerror(errno) + "); chmod 600 it as its owner");
      continue;
    }
    LogLine(LogLevel::kNotice, "store " + file + ": mode tightened to 0600 (was " + ModeText(info.st_mode) +
                                   "): it holds enrolment templates");
  }
}

std::unique_ptr<Store> OpenStore(const std::string& url, StoreAccess access) {
  if (url.rfind("sqlite:", 0) == 0) {
    if (access == StoreAccess::kCreate) CreatePrivateFile(url.substr(7));
    return OpenSqliteStore(url.substr(7), access);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) return OpenPostgresStore(url, access);
  throw StoreError("unknown store URL \"" + url + "\": use sqlite:FILE or postgresql://...");
}

}  // namespace pq640collect
