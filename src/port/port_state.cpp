#include "port/port_state.h"

#include <type_traits>

namespace pq640 {
namespace {

static_assert(std::is_trivially_destructible_v<PortState>);

PortState g_default_port;

// Per thread, so that threads running calls on different sessions never see
// each other's port; constant-initialised, so reading it costs no guard.
constinit thread_local PortState* t_current_port = nullptr;

}  // namespace

PortState& Port() {
  PortState* current = t_current_port;
  return current != nullptr ? *current : g_default_port;
}

PortState& DefaultPort() { return g_default_port; }

PortState* SwapCurrentPort(PortState* port) {
  PortState* previous = t_current_port;
  t_current_port = port;
  return previous;
}

void ResetPortState() { g_default_port = PortState{}; }

}  // namespace pq640
