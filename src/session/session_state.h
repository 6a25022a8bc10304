// A caller's session: the whole connection state of one terminal, kept in
// storage the caller owns (PQ640_Session), and the guard that lets one call at
// a time run on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "port/port_state.h"

namespace pq640 {

// Marks storage that PQ640_SessionInit has filled, so that a session form
// handed uninitialised or foreign memory refuses it instead of using it.
inline constexpr std::uint64_t kSessionMagic = 0x7051'3634'3053'6e31ull;

struct SessionState {
  std::uint64_t magic = kSessionMagic;
  std::atomic<bool> busy{false};
  PortState port;
};

static_assert(sizeof(SessionState) <= PQ640_SESSION_SIZE, "PQ640_Session must hold the state");
static_assert(alignof(SessionState) <= alignof(PQ640_Session), "PQ640_Session must align it");
static_assert(std::atomic<bool>::is_always_lock_free, "the busy flag must need no lock");

// The session behind the caller's storage, or null when the pointer is null,
// misaligned or was never initialised.
SessionState* SessionOf(PQ640_Session* session);

// The original exports run on this one.
std::atomic<bool>& DefaultSessionBusy();

// Runs `call` with `port` current, unless a call is already running on the
// session (another thread, or the host's progress callback re-entering):
// then it returns PQ640_SESSION_BUSY having touched and sent nothing.
template <typename Call>
ResultCode RunExclusively(std::atomic<bool>& busy, PortState& port, Call call) {
  bool expected = false;
  if (!busy.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    return PQ640_SESSION_BUSY;
  }
  PortState* const previous = SwapCurrentPort(&port);
  const ResultCode result = call();
  SwapCurrentPort(previous);
  busy.store(false, std::memory_order_release);
  return result;
}

template <typename Call>
ResultCode RunOnSession(PQ640_Session* session, Call call) {
  SessionState* state = SessionOf(session);
  if (state == nullptr) return PQ640_INVALID_ARGUMENT;
  return RunExclusively(state->busy, state->port, call);
}

template <typename Call>
ResultCode RunOnDefaultSession(Call call) {
  return RunExclusively(DefaultSessionBusy(), DefaultPort(), call);
}

}  // namespace pq640
