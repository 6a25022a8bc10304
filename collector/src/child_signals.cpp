/*
 * Installs a stop handler for SIGINT and SIGTERM in a forked child and ignores SIGHUP.
 */
#include "child_signals.h"

#include <signal.h>

namespace pq640collect {

void StopChildOnSignals(void (*stop)(int)) {
  struct sigaction action {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGHUP, SIG_IGN);
}

}  // namespace pq640collect
