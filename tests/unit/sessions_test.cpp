// Sessions: a session form does on its own session exactly what its original
// does on the default one, sessions keep their settings apart, and a second
// call on a busy session is refused before it touches anything.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "record_builders.h"

namespace pq640::test {
namespace {

// The original export on the default session when `s` is null, else the
// session form on `s`.
#define ON(s, Name, ...) ((s) ? PQ640_Session##Name((s), __VA_ARGS__) : PQ640_##Name(__VA_ARGS__))
#define ON0(s, Name) ((s) ? PQ640_Session##Name(s) : PQ640_##Name())

constexpr std::uint16_t kId = 7;

Bytes IoRecord(std::uint8_t day, std::uint8_t tag) {
  Bytes r = {26, 12, day, 8, 30, 0};
  r.insert(r.end(), 10, tag);
  return r;
}

struct Case {
  std::string name;
  Bytes answer;
  // Runs the command on `s` (null: the default) and appends what it wrote
  // to the caller's memory to `out`.
  std::function<ResultCode(PQ640_Session* s, Bytes* out)> call;
};

template <typename T>
void Append(Bytes* out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out->insert(out->end(), bytes, bytes + sizeof value);
}

std::vector<Case> Cases() {
  const PQ640_UserData user = MakeUser(5, 2, 6, 0x31);
  return {
      {"CheckLink", ResponseFrame(kId, 0), [](PQ640_Session* s, Bytes*) { return ON0(s, CheckLink); }},
      {"SetTermCommMode", ResponseFrame(kId, 0),
       [](PQ640_Session* s, Bytes*) { return ON(s, SetTermCommMode, 1); }},
      {"GetDateTime", ResponseFrame(kId, 0, {26, 12, 13, 8, 30, 5}),
       [](PQ640_Session* s, Bytes* out) {
         PQ640_DateTime t{};
         const ResultCode r = ON(s, GetDateTime, &t);
         Append(out, t);
         return r;
       }},
      {"SetDateTime", ResponseFrame(kId, 0),
       [](PQ640_Session* s, Bytes*) {
         const PQ640_DateTime t{26, 2, 28, 23, 59, 59};
         return ON(s, SetDateTime, &t);
       }},
      {"GetSystemDataRefused", ResponseFrame(kId, 0, Bytes(256, 0)),
       [](PQ640_Session* s, Bytes* out) {
         PQ640_SystemData block{};
         const ResultCode r = ON(s, GetSystemData, &block);
         Append(out, block);
         return r;
       }},
      {"TerminalResultByte", ResponseFrame(kId, 4),
       [](PQ640_Session* s, Bytes*) { return ON(s, DeleteUserData, 12345u); }},
      {"AddUserData", ResponseFrame(kId, 0),
       [user](PQ640_Session* s, Bytes*) { return ON(s, AddUserData, &user); }},
      {"GetAllUserDataBounded", ResponseFrame(kId, 0, Concat({U32(2), U32(5), U32(9)})),
       [](PQ640_Session* s, Bytes* out) {
         std::array<std::uint32_t, 4> ids{};
         std::uint32_t count = 0;
         const ResultCode r =
             ON(s, GetAllUserDataBounded, 4, &count, ids.data(), PQ640_LIST_IDS, nullptr);
         Append(out, ids);
         Append(out, count);
         return r;
       }},
      {"GetIORecordNum", ResponseFrame(kId, 0, U32(20000)),
       [](PQ640_Session* s, Bytes* out) {
         PQ640_RecordQuery query{};
         std::uint32_t count = 0;
         const ResultCode r = ON(s, GetIORecordNum, &query, &count);
         Append(out, count);
         return r;
       }},
      {"GetIORecordBounded",
       ResponseFrame(kId, 0, Concat({U32(2), IoRecord(1, 0xA1), IoRecord(2, 0xA2)})),
       [](PQ640_Session* s, Bytes* out) {
         PQ640_RecordQuery query{};
         std::array<PQ640_IORecord, 2> records{};
         std::uint32_t count = 0;
         const ResultCode r = ON(s, GetIORecordBounded, &query, 2, &count, records.data(), nullptr);
         Append(out, records);
         Append(out, count);
         return r;
       }},
      {"BoundedReadTooSmall", ResponseFrame(kId, 0, Concat({U32(3), IoRecord(1, 1)})),
       [](PQ640_Session* s, Bytes* out) {
         PQ640_RecordQuery query{};
         std::array<PQ640_IORecord, 2> records{};
         std::uint32_t count = 0;
         const ResultCode r = ON(s, GetIORecordBounded, &query, 2, &count, records.data(), nullptr);
         Append(out, count);
         return r;
       }},
      {"WrongTerminal", ResponseFrame(kId + 1, 0), [](PQ640_Session* s, Bytes*) { return ON0(s, CheckLink); }},
      {"Silence", Bytes{}, [](PQ640_Session* s, Bytes*) { return ON0(s, CheckLink); }},
  };
}

struct Outcome {
  ResultCode opened = 0;
  ResultCode result = 0;
  ResultCode closed = 0;
  Bytes written;
  std::vector<std::string> calls;
  std::uint64_t elapsed_ms = 0;
};

class Sessions : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    session_ = std::make_unique<PQ640_Session>();
    ASSERT_EQ(PQ640_SessionInit(session_.get(), sizeof(PQ640_Session)), PQ640_OK);
  }

  // The whole life of one command on `s` over `link`, from fresh settings to
  // the port closed again: every OS call, every byte written, every code.
  Outcome RunCase(PQ640_Session* s, std::uint16_t link, const Case& c) {
    fake::Reset();
    ResetPortState();
    if (s != nullptr) {
      EXPECT_EQ(PQ640_SessionInit(s, sizeof *s), PQ640_OK);
    }
    Outcome o;
    EXPECT_EQ(ON(s, SetTerminalIPAddr, kTestAddress), PQ640_OK);
    EXPECT_EQ(ON(s, SetTerminalID, kId), PQ640_OK);
    EXPECT_EQ(ON(s, SetPortAndCommState, link, 3, 0x14), PQ640_OK);
    if (link == PQ640_LINK_TCP) {
      if (!c.answer.empty()) AnswerOverTcp(c.answer);
    } else if (!c.answer.empty()) {
      AnswerOverSerial(c.answer);
    }
    const std::uint64_t start = Now();
    o.opened = ON0(s, OpenPort);
    o.result = c.call(s, &o.written);
    o.closed = ON0(s, ClosePort);
    o.elapsed_ms = Now() - start;
    o.calls = os().calls;
    return o;
  }

  std::unique_ptr<PQ640_Session> session_;
};

TEST_F(Sessions, EachSessionFormSendsAndReturnsWhatItsOriginalDoes) {
  for (const std::uint16_t link : {std::uint16_t{PQ640_LINK_TCP}, std::uint16_t{PQ640_LINK_SERIAL}}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.name + (link == PQ640_LINK_TCP ? " over TCP" : " over serial"));
      const Outcome original = RunCase(nullptr, link, c);
      const Outcome session = RunCase(session_.get(), link, c);
      EXPECT_EQ(original.opened, PQ640_OK);
      EXPECT_EQ(session.opened, original.opened);
      EXPECT_EQ(session.result, original.result);
      EXPECT_EQ(session.closed, original.closed);
      EXPECT_EQ(session.written, original.written);
      EXPECT_EQ(session.calls, original.calls) << "the OS saw a different conversation";
      EXPECT_EQ(session.elapsed_ms, original.elapsed_ms) << "the time-outs differ";
    }
  }
  // The cases mean something: the ones meant to succeed did, on both links.
  const Outcome clock = RunCase(session_.get(), PQ640_LINK_TCP, Cases()[2]);
  EXPECT_EQ(clock.result, PQ640_OK);
  EXPECT_EQ(clock.written, (Bytes{26, 12, 13, 8, 30, 5}));
  EXPECT_EQ(RunCase(session_.get(), PQ640_LINK_SERIAL, Cases()[9]).result, PQ640_OK);
  EXPECT_EQ(RunCase(session_.get(), PQ640_LINK_TCP, Cases()[10]).result, PQ640_BUFFER_TOO_SMALL);
}

TEST_F(Sessions, KeepTheirSettingsApartFromTheDefaultAndEachOther) {
  auto other = std::make_unique<PQ640_Session>();
  ASSERT_EQ(PQ640_SessionInit(other.get(), sizeof *other), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(session_.get(), "127.0.0.21"), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalID(session_.get(), 21), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(session_.get(), PQ640_LINK_TCP, 0, 2), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(other.get(), "127.0.0.22"), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalID(other.get(), 22), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(other.get(), PQ640_LINK_TCP, 0, 2), PQ640_OK);
  OpenTcp();  // the default: ID 0 at kTestAddress
  ASSERT_EQ(PQ640_SessionOpenPort(session_.get()), PQ640_OK);
  ASSERT_EQ(PQ640_SessionOpenPort(other.get()), PQ640_OK);
  EXPECT_EQ(os().net.startups, 3);

  AnswerOverTcp(ResponseFrame(21, 0));
  AnswerOverTcp(ResponseFrame(0, 0));
  AnswerOverTcp(ResponseFrame(22, 0));
  EXPECT_EQ(PQ640_SessionCheckLink(session_.get()), PQ640_OK);
  EXPECT_EQ(PQ640_CheckLink(), PQ640_OK);
  EXPECT_EQ(PQ640_SessionCheckLink(other.get()), PQ640_OK);
  const auto& sockets = os().net.sockets;
  ASSERT_EQ(sockets.size(), 3u);
  EXPECT_EQ(sockets[0].connected_address, 0x1500007Fu);
  EXPECT_EQ(sockets[0].sent, RequestFrame(21, 1));
  EXPECT_EQ(sockets[1].connected_address, kTestAddressValue);
  EXPECT_EQ(sockets[1].sent, RequestFrame(0, 1));
  EXPECT_EQ(sockets[2].connected_address, 0x1600007Fu);
  EXPECT_EQ(sockets[2].sent, RequestFrame(22, 1));
  // Each session still holds its own connection.
  EXPECT_EQ(fake::OpenSockets(), 3);

  // Closing one ends only what it holds; start-ups stay balanced.
  EXPECT_EQ(PQ640_SessionClosePort(session_.get()), PQ640_OK);
  EXPECT_EQ(fake::OpenSockets(), 2);
  EXPECT_EQ(os().net.startups, 2);
  EXPECT_EQ(PQ640_SessionClosePort(other.get()), PQ640_OK);
  EXPECT_EQ(PQ640_ClosePort(), PQ640_OK);
  EXPECT_EQ(os().net.startups, 0);
  EXPECT_EQ(fake::OpenSockets(), 0);

  // Closed, the storage is the caller's again: initialised anew, it has the
  // defaults (serial port 1, which is not open: -3 before anything is sent).
  ASSERT_EQ(PQ640_SessionInit(session_.get(), sizeof(PQ640_Session)), PQ640_OK);
  os().calls.clear();
  EXPECT_EQ(PQ640_SessionCheckLink(session_.get()), PQ640_PORT_REFUSED);
  EXPECT_TRUE(NothingSent());
}

TEST_F(Sessions, ASessionGivesBackOnlyTheSocketLayerStartUpsItTook) {
  auto never_opened = std::make_unique<PQ640_Session>();
  ASSERT_EQ(PQ640_SessionInit(never_opened.get(), sizeof(PQ640_Session)), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(never_opened.get(), PQ640_LINK_TCP, 0, 2), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(session_.get(), kTestAddress), PQ640_OK);
  ASSERT_EQ(PQ640_SessionSetPortAndCommState(session_.get(), PQ640_LINK_TCP, 0, 2), PQ640_OK);
  OpenTcp();
  ASSERT_EQ(PQ640_SessionOpenPort(session_.get()), PQ640_OK);
  AnswerOverTcp(ResponseFrame(0, 0));
  ASSERT_EQ(PQ640_SessionCheckLink(session_.get()), PQ640_OK);
  ASSERT_EQ(os().net.startups, 2);

  // Closing a session that never opened, and closing the default twice,
  // leave the other session's start-up and connection alone.
  EXPECT_EQ(PQ640_SessionClosePort(never_opened.get()), PQ640_OK);
  EXPECT_EQ(PQ640_ClosePort(), PQ640_OK);
  EXPECT_EQ(PQ640_ClosePort(), PQ640_OK);
  EXPECT_EQ(os().net.startups, 1);
  EXPECT_EQ(fake::OpenSockets(), 1);
  AnswerOverTcp(ResponseFrame(0, 0));
  EXPECT_EQ(PQ640_SessionCheckLink(session_.get()), PQ640_OK);

  // Opened twice, a session holds two start-ups and its closes give both back.
  ASSERT_EQ(PQ640_SessionOpenPort(session_.get()), PQ640_OK);
  EXPECT_EQ(os().net.startups, 2);
  EXPECT_EQ(PQ640_SessionClosePort(session_.get()), PQ640_OK);
  EXPECT_EQ(PQ640_SessionClosePort(session_.get()), PQ640_OK);
  EXPECT_EQ(PQ640_SessionClosePort(session_.get()), PQ640_OK);
  EXPECT_EQ(os().net.startups, 0);
  EXPECT_EQ(fake::OpenSockets(), 0);
}

TEST_F(Sessions, NullForeignAndTooSmallSessionsAreRefused) {
  EXPECT_EQ(PQ640_SessionInit(nullptr, sizeof(PQ640_Session)), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(PQ640_SessionCheckLink(nullptr), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(PQ640_SessionSetTerminalIPAddr(nullptr, kTestAddress), PQ640_INVALID_ARGUMENT);

  // A size the library cannot serve: nothing written.
  auto storage = std::make_unique<PQ640_Session>();
  std::memset(storage.get(), 0x5A, sizeof *storage);
  EXPECT_EQ(PQ640_SessionInit(storage.get(), 64), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(PQ640_SessionInit(storage.get(), 0), PQ640_INVALID_ARGUMENT);
  for (std::size_t i = 0; i < sizeof *storage; ++i) {
    ASSERT_EQ(storage->opaque[i], 0x5A) << "byte " << i << " was written";
  }
  // Never initialised (or zeroed, or another object): refused, nothing sent.
  EXPECT_EQ(PQ640_SessionSetTerminalIPAddr(storage.get(), kTestAddress), PQ640_INVALID_ARGUMENT);
  std::memset(storage.get(), 0, sizeof *storage);
  EXPECT_EQ(PQ640_SessionOpenPort(storage.get()), PQ640_INVALID_ARGUMENT);
  EXPECT_EQ(PQ640_SessionCheckLink(storage.get()), PQ640_INVALID_ARGUMENT);
  EXPECT_TRUE(os().calls.empty());

  // Misaligned storage is refused by both.
  alignas(16) unsigned char raw[sizeof(PQ640_Session) + 16];
  auto* misaligned = reinterpret_cast<PQ640_Session*>(raw + 1);
  EXPECT_EQ(PQ640_SessionInit(misaligned, sizeof(PQ640_Session)), PQ640_INVALID_ARGUMENT);

  // A larger caller struct (a later header) is served.
  EXPECT_EQ(PQ640_SessionInit(storage.get(), sizeof(PQ640_Session) * 2), PQ640_OK);
  EXPECT_EQ(PQ640_SessionSetTerminalID(storage.get(), 256), PQ640_OUT_OF_RANGE);
}

// What a progress callback saw when it called back into the library.
struct Reentry {
  static inline PQ640_Session* target = nullptr;  // null: the default session
  static inline bool from_other_thread = false;
  static inline std::vector<ResultCode> results;
  static inline std::size_t calls_before = 0;
  static inline std::size_t calls_after = 0;

  static void PQ640_CALL Callback(std::uint32_t, std::uint32_t) {
    calls_before = fake::Os().calls.size();
    auto call = [] { results.push_back(ON0(target, CheckLink)); };
    if (from_other_thread) {
      std::thread other(call);
      other.join();
    } else {
      call();
    }
    calls_after = fake::Os().calls.size();
  }
};

class SessionBusy : public Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    Reentry::results.clear();
    ASSERT_EQ(PQ640_SessionSetTerminalIPAddr(session_.get(), kTestAddress), PQ640_OK);
    ASSERT_EQ(PQ640_SessionSetPortAndCommState(session_.get(), PQ640_LINK_TCP, 0, 2), PQ640_OK);
    ASSERT_EQ(PQ640_SessionOpenPort(session_.get()), PQ640_OK);
  }

  // A listing of two IDs on `s` (null: the default), whose callback runs
  // Reentry::Callback before each entry.
  ResultCode ListTwoIds(PQ640_Session* s) {
    AnswerOverTcp(ResponseFrame(0, 0, Concat({U32(2), U32(5), U32(9)})));
    std::uint32_t ids[2] = {};
    std::uint32_t count = 0;
    const ResultCode r = ON(s, GetAllUserDataBounded, 2, &count, ids, PQ640_LIST_IDS,
                            &Reentry::Callback);
    EXPECT_EQ(ids[1], 9u);
    return r;
  }
};

TEST_F(SessionBusy, ASecondCallOnTheSameSessionIsRefusedAndSendsNothing) {
  for (const bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "from another thread" : "from the progress callback");
    Reentry::results.clear();
    Reentry::target = session_.get();
    Reentry::from_other_thread = other_thread;
    const std::size_t sockets = os().net.sockets.size();
    EXPECT_EQ(ListTwoIds(session_.get()), PQ640_OK) << "the running call goes on unharmed";
    EXPECT_EQ(Reentry::results,
              (std::vector<ResultCode>{PQ640_SESSION_BUSY, PQ640_SESSION_BUSY}));
    EXPECT_EQ(Reentry::calls_after, Reentry::calls_before) << "the refused call reached the OS";
    EXPECT_EQ(os().net.sockets.size(), sockets + 1);
    EXPECT_EQ(fake::LastSocket().sent, RequestFrame(0, 0x14, {1}));
  }
  // Once the call has returned, the session takes calls again.
  AnswerOverTcp(ResponseFrame(0, 0));
  EXPECT_EQ(PQ640_SessionCheckLink(session_.get()), PQ640_OK);
}

TEST_F(SessionBusy, TheDefaultSessionIsGuardedTooAndSessionsDoNotBlockEachOther) {
  OpenTcp();
  Reentry::target = nullptr;  // the callback calls an original
  Reentry::from_other_thread = true;
  EXPECT_EQ(ListTwoIds(nullptr), PQ640_OK);
  EXPECT_EQ(Reentry::results,
            (std::vector<ResultCode>{PQ640_SESSION_BUSY, PQ640_SESSION_BUSY}));

  // A call on the default session from inside a session's callback runs: it
  // is another session. (Its answer waits in the script behind the listing.)
  Reentry::results.clear();
  Reentry::from_other_thread = false;
  AnswerOverTcp(ResponseFrame(0, 0, Concat({U32(2), U32(5), U32(9)})));
  AnswerOverTcp(ResponseFrame(0, 0));
  AnswerOverTcp(ResponseFrame(0, 0));
  std::uint32_t ids[2] = {};
  std::uint32_t count = 0;
  EXPECT_EQ(PQ640_SessionGetAllUserDataBounded(session_.get(), 2, &count, ids, PQ640_LIST_IDS,
                                              &Reentry::Callback),
            PQ640_OK);
  EXPECT_EQ(Reentry::results, (std::vector<ResultCode>{PQ640_OK, PQ640_OK}));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[1], 9u) << "the nested call disturbed the running session";
}

TEST_F(SessionBusy, ResultTextExplainsIt) {
  EXPECT_NE(std::string(PQ640_ResultText(PQ640_SESSION_BUSY)).find("another call"),
            std::string::npos);
}

}  // namespace
}  // namespace pq640::test
