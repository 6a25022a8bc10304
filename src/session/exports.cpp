// The exported functions: every entry point twice, once on the process-wide
// default session (the original names) and once on a session the caller
// passes (PQ640_Session...). Both run the very same entry point, so a session
// form sends the same bytes and returns the same codes as its original.
#include <new>

#include "entry_points.h"
#include "export_table.h"
#include "session/session_state.h"

using namespace pq640;

#define PQ640_UNPAREN(...) __VA_ARGS__

#define PQ640_DEFINE_EXPORTS(Name, Params, Args)                                          \
  extern "C" PQ640_API ResultCode PQ640_CALL PQ640_##Name Params {                        \
    return RunOnDefaultSession([&] { return entry::Name Args; });                         \
  }                                                                                       \
  extern "C" PQ640_API ResultCode PQ640_CALL PQ640_Session##Name(PQ640_Session* session, \
                                                                 PQ640_UNPAREN Params) { \
    return RunOnSession(session, [&] { return entry::Name Args; });                       \
  }

#define PQ640_DEFINE_EXPORTS0(Name)                                                         \
  extern "C" PQ640_API ResultCode PQ640_CALL PQ640_##Name(void) {                           \
    return RunOnDefaultSession([] { return entry::Name(); });                               \
  }                                                                                         \
  extern "C" PQ640_API ResultCode PQ640_CALL PQ640_Session##Name(PQ640_Session* session) { \
    return RunOnSession(session, [] { return entry::Name(); });                             \
  }

PQ640_FOR_EACH_EXPORT(PQ640_DEFINE_EXPORTS, PQ640_DEFINE_EXPORTS0)

extern "C" PQ640_API ResultCode PQ640_CALL PQ640_SessionInit(PQ640_Session* session,
                                                             std::uint32_t size) {
  if (session == nullptr || size < sizeof(SessionState)) return PQ640_INVALID_ARGUMENT;
  if (reinterpret_cast<std::uintptr_t>(session) % alignof(SessionState) != 0) {
    return PQ640_INVALID_ARGUMENT;
  }
  // A session with a call running on it is not pulled out from under it.
  if (const SessionState* live = SessionOf(session);
      live != nullptr && live->busy.load(std::memory_order_acquire)) {
    return PQ640_SESSION_BUSY;
  }
  ::new (static_cast<void*>(session)) SessionState{};
  return PQ640_OK;
}
