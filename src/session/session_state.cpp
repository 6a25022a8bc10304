/*
 * Maps caller storage to its session only after null, alignment and magic-word checks, and holds
 * the default session's busy flag.
 */
#include "session/session_state.h"

#include <cstring>
#include <new>

namespace pq640 {
namespace {

constinit std::atomic<bool> g_default_session_busy{false};

}  // namespace

SessionState* SessionOf(PQ640_Session* session) {
  if (session == nullptr) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(session) % alignof(SessionState) != 0) return nullptr;
  std::uint64_t magic = 0;
  std::memcpy(&magic, session, sizeof magic);  // the storage may hold anything
  if (magic != kSessionMagic) return nullptr;
  // launder reaches the object that placement new built in this storage.
  return std::launder(reinterpret_cast<SessionState*>(session));
}

std::atomic<bool>& DefaultSessionBusy() { return g_default_session_busy; }

}  // namespace pq640
