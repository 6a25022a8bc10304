/* A legacy Windows host: loads pq640.dll at run time, looks up every export
 * by its plain name and calls it through a __stdcall pointer of its own
 * declaration, against the simulator at a loopback address; then the same
 * for the session forms.
 *
 *   loadlibrary_host PATH-TO-pq640.dll
 *
 * with_simulator.sh gives the simulator's address and terminal ID in
 * PQ640_TEST_ADDRESS and PQ640_TEST_TERMINAL_ID. The header is used for the
 * record layouts only; nothing of the library is linked.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pq640/pq640.h>

/* Each pointer type spells out one export's parameters and the __stdcall convention, so every call
   goes through this file's own declaration rather than the library's header; on 32-bit Windows a
   convention or parameter-size mismatch would leave the stack unbalanced after the call. */
typedef int32_t(__stdcall* Fn0)(void);
typedef int32_t(__stdcall* FnU8)(uint8_t);
typedef int32_t(__stdcall* FnU16)(uint16_t);
typedef int32_t(__stdcall* FnU32)(uint32_t);
typedef int32_t(__stdcall* FnText)(const char*);
typedef int32_t(__stdcall* FnPtr)(const void*);
typedef int32_t(__stdcall* FnOut)(void*);
typedef int32_t(__stdcall* FnPort)(uint16_t, uint16_t, uint32_t);
typedef void(__stdcall* Progress)(uint32_t, uint32_t);
typedef int32_t(__stdcall* FnList)(uint32_t*, void*, uint8_t, Progress);
typedef int32_t(__stdcall* FnBatch)(uint32_t, const void*, uint8_t*, Progress);
typedef int32_t(__stdcall* FnGetUsers)(uint32_t*, const uint32_t*, void*, Progress);
typedef int32_t(__stdcall* FnQueryRead)(const void*, uint32_t*, void*, Progress);
typedef int32_t(__stdcall* FnQueryNum)(const void*, uint32_t*);
typedef int32_t(__stdcall* FnUsersLog)(uint32_t, const uint32_t*, uint8_t, const void*, const void*,
                                       uint32_t*, void*, Progress);
typedef int32_t(__stdcall* FnUsersLogNum)(uint32_t, const uint32_t*, uint8_t, const void*,
                                          const void*, uint32_t*);

typedef int32_t(__stdcall* FnListBounded)(uint32_t, uint32_t*, void*, uint8_t, Progress);
typedef int32_t(__stdcall* FnQueryReadBounded)(const void*, uint32_t, uint32_t*, void*, Progress);
typedef int32_t(__stdcall* FnUsersLogBounded)(uint32_t, const uint32_t*, uint8_t, const void*, const void*,
                                              uint32_t, uint32_t*, void*, Progress);

/* Holds one field per plain export, named as the export without its PQ640_ prefix, so
   RESOLVE(name) can paste the same token into the lookup string and the field. */
typedef struct Api {
  FnPort SetPortAndCommState;
  FnU16 SetTerminalID;
  FnText SetTerminalIPAddr;
  Fn0 OpenPort, ClosePort, WakeUp, CheckLink;
  FnU32 UpdateCommState;
  FnU16 ChangeTerminalID;
  FnU8 SetTermCommMode, SetMatchingPerform;
  Fn0 DeleteAllDataRom;
  FnOut GetDateTime, GetSystemData;
  FnPtr SetDateTime, SetSystemData;
  FnPtr AddUserData, AddAdminData;
  FnU32 DeleteUserData, DeleteAdminData;
  Fn0 DeleteAllUserData, DeleteAllAdminData;
  FnOut GetUserData, GetAdminData;
  FnList GetAllUserData, GetAllAdminData;
  FnBatch AddUsersData, DeleteUsersData;
  FnGetUsers GetUsersData;
  FnQueryRead GetIORecord, GetAdminRecord;
  FnQueryNum GetIORecordNum, GetAdminRecordNum;
  FnPtr AddIORecord, AddAdminRecord, DeleteIORecord, DeleteAdminRecord;
  FnUsersLog GetUsersIORecord;
  FnUsersLogNum GetUsersIORecordNum;
  FnListBounded GetAllUserDataBounded, GetAllAdminDataBounded;
  FnQueryReadBounded GetIORecordBounded, GetAdminRecordBounded;
  FnUsersLogBounded GetUsersIORecordBounded;
} Api;

/* Check counts every comparison and every failure for the summary main prints at the end. */
static int g_checks, g_failures;
/* The progress counters are reset just before the calls whose callback count is checked. */
static unsigned g_progress_calls;
static uint32_t g_progress_total;

/* Values are widened to long so that results, counts, memcmp outcomes and pointer tests can all go
   through one comparison. */
static void Check(const char* what, long got, long want) {
  ++g_checks;
  if (got != want) {
    ++g_failures;
    printf("FAILED: %s gave %ld, expected %ld\n", what, got, want);
  }
}
/* Two macro levels are needed so that __LINE__ expands to its number before # turns it into text;
   a single level would print the literal word __LINE__. */
#define CHECK(call, want) Check(#call " at line " PQ640_LINE_TEXT(__LINE__), (long)(call), (long)(want))
#define PQ640_LINE_TEXT(line) PQ640_STRINGIFY(line)
#define PQ640_STRINGIFY(text) #text

/* Only the call count and the last total are kept; the tests compare them with the counts each
   operation is expected to report, for example 2 calls for a one-record log read. */
static void __stdcall OnProgress(uint32_t total, uint32_t index) {
  (void)index;
  ++g_progress_calls;
  g_progress_total = total;
}

/* Looks up all 44 exports; returns how many were missing. */
static int Resolve(HMODULE dll, Api* api) {
  /* Lookups go on after a miss so that every absent export is reported in one run, not only the
     first. */
  int missing = 0;
/* The FARPROC is copied into the field with memcpy rather than cast to the function pointer type;
   a missing export leaves the field null, which is why main stops when the count is non-zero. */
#define RESOLVE(name)                                                  \
  do {                                                                 \
    FARPROC address = GetProcAddress(dll, "PQ640_" #name);             \
    if (address == NULL) {                                             \
      printf("FAILED: no export PQ640_" #name "\n");                   \
      ++missing;                                                       \
    }                                                                  \
    memcpy(&api->name, &address, sizeof address);                      \
  } while (0)
  /* These are 44 lookups, matching the 44 fields of Api. */
  RESOLVE(SetPortAndCommState); RESOLVE(SetTerminalID); RESOLVE(SetTerminalIPAddr);
  RESOLVE(OpenPort); RESOLVE(ClosePort); RESOLVE(WakeUp); RESOLVE(CheckLink);
  RESOLVE(UpdateCommState); RESOLVE(ChangeTerminalID); RESOLVE(SetTermCommMode);
  RESOLVE(SetMatchingPerform); RESOLVE(DeleteAllDataRom); RESOLVE(GetDateTime);
  RESOLVE(SetDateTime); RESOLVE(GetSystemData); RESOLVE(SetSystemData);
  RESOLVE(AddUserData); RESOLVE(DeleteUserData); RESOLVE(DeleteAllUserData); RESOLVE(GetUserData);
  RESOLVE(AddAdminData); RESOLVE(DeleteAdminData); RESOLVE(DeleteAllAdminData);
  RESOLVE(GetAdminData); RESOLVE(GetAllUserData); RESOLVE(AddUsersData); RESOLVE(DeleteUsersData);
  RESOLVE(GetUsersData); RESOLVE(GetAllAdminData); RESOLVE(GetIORecord); RESOLVE(GetIORecordNum);
  RESOLVE(AddIORecord); RESOLVE(DeleteIORecord); RESOLVE(GetUsersIORecord);
  RESOLVE(GetUsersIORecordNum); RESOLVE(GetAdminRecord); RESOLVE(GetAdminRecordNum);
  RESOLVE(AddAdminRecord); RESOLVE(DeleteAdminRecord);
  RESOLVE(GetAllUserDataBounded); RESOLVE(GetAllAdminDataBounded); RESOLVE(GetIORecordBounded);
  RESOLVE(GetAdminRecordBounded); RESOLVE(GetUsersIORecordBounded);
#undef RESOLVE
  /* Only the plain names: no decorated twin. */
  Check("GetProcAddress of a decorated name", GetProcAddress(dll, "PQ640_CheckLink@0") != NULL, 0);
  /* Both the @-suffixed and the underscore-prefixed decorated spellings must be absent, so Check
     passes only when the lookup returns NULL. */
  Check("GetProcAddress of a decorated name", GetProcAddress(dll, "_PQ640_CheckLink@0") != NULL, 0);
  return missing;
}

/* The session forms: every one by its plain name, and a host's sequence on a
   session of its own through __stdcall pointers of this file's declaration
   (a convention mismatch would unbalance the 32-bit stack). */
static const char* const kSessionForms[] = {
  "Init", "SetPortAndCommState", "SetTerminalID", "SetTerminalIPAddr", "OpenPort", "ClosePort",
  "WakeUp", "CheckLink", "UpdateCommState", "ChangeTerminalID", "SetTermCommMode",
  "SetMatchingPerform", "DeleteAllDataRom", "GetDateTime", "SetDateTime", "GetSystemData",
  "SetSystemData", "AddUserData", "DeleteUserData", "DeleteAllUserData", "GetUserData",
  "AddAdminData", "DeleteAdminData", "DeleteAllAdminData", "GetAdminData", "GetAllUserData",
  "GetAllAdminData", "GetAllUserDataBounded", "GetAllAdminDataBounded", "AddUsersData",
  "DeleteUsersData", "GetUsersData", "GetIORecord", "GetIORecordNum", "AddIORecord",
  "DeleteIORecord", "GetUsersIORecord", "GetUsersIORecordNum", "GetAdminRecord",
  "GetAdminRecordNum", "AddAdminRecord", "DeleteAdminRecord", "GetIORecordBounded",
  "GetAdminRecordBounded", "GetUsersIORecordBounded"};

/* These session typedefs differ from the plain ones only in the leading PQ640_Session pointer. */
typedef int32_t(__stdcall* SessionFn0)(PQ640_Session*);
typedef int32_t(__stdcall* SessionFnU16)(PQ640_Session*, uint16_t);
typedef int32_t(__stdcall* SessionFnU32)(PQ640_Session*, uint32_t);
typedef int32_t(__stdcall* SessionFnText)(PQ640_Session*, const char*);
typedef int32_t(__stdcall* SessionFnPtr)(PQ640_Session*, const void*);
typedef int32_t(__stdcall* SessionFnPort)(PQ640_Session*, uint16_t, uint16_t, uint32_t);
typedef int32_t(__stdcall* SessionFnQueryReadBounded)(PQ640_Session*, const void*, uint32_t, uint32_t*, void*,
                                                      Progress);

/* For example, "CheckLink" becomes "PQ640_SessionCheckLink"; the longest listed name yields 36
   characters, well inside the 64-byte buffer. */
static FARPROC SessionForm(HMODULE dll, const char* name) {
  char full[64];
  snprintf(full, sizeof full, "PQ640_Session%s", name);
  return GetProcAddress(dll, full);
}

static void SessionForms(HMODULE dll, const char* address, uint16_t id) {
  /* As a static the session starts zeroed, and Init is told its size so the two sides agree on the
     layout. */
  static PQ640_Session session;
  SessionFnU32 init;
  SessionFnText set_address;
  SessionFnU16 set_id;
  SessionFnPort set_port;
  SessionFn0 open_port, check_link, close_port;
  SessionFnPtr add_record;
  SessionFnQueryReadBounded read_log;
  FARPROC address_of;
  PQ640_IORecord punch, read[2];
  PQ640_RecordQuery all;
  uint32_t count = 0;
  size_t i;
  int missing = 0;
  /* The list holds Init plus the 44 operations that also have plain forms, 45 names in all. */
  for (i = 0; i < sizeof kSessionForms / sizeof kSessionForms[0]; ++i) {
    if (SessionForm(dll, kSessionForms[i]) == NULL) {
      printf("FAILED: no export PQ640_Session%s\n", kSessionForms[i]);
      ++missing;
    }
  }
  Check("session forms missing", missing, 0);
  /* A session form takes one pointer, so its decorated name would carry @4, and that name must not
     resolve. */
  Check("GetProcAddress of a decorated session form",
        GetProcAddress(dll, "PQ640_SessionCheckLink@4") != NULL, 0);
  /* Returning here ensures none of the pointers fetched below is ever null. */
  if (missing != 0) return;
#define SESSION_FORM(variable, name)          \
  address_of = SessionForm(dll, name);        \
  memcpy(&variable, &address_of, sizeof address_of)
  SESSION_FORM(init, "Init");
  SESSION_FORM(set_address, "SetTerminalIPAddr");
  SESSION_FORM(set_id, "SetTerminalID");
  SESSION_FORM(set_port, "SetPortAndCommState");
  SESSION_FORM(open_port, "OpenPort");
  SESSION_FORM(check_link, "CheckLink");
  SESSION_FORM(close_port, "ClosePort");
  SESSION_FORM(add_record, "AddIORecord");
  SESSION_FORM(read_log, "GetIORecordBounded");
#undef SESSION_FORM

  /* A null session must be rejected with an error before any session has been initialised. */
  CHECK(check_link(NULL), PQ640_INVALID_ARGUMENT);
  CHECK(init(&session, sizeof session), 0);
  CHECK(set_address(&session, address), 0);
  CHECK(set_id(&session, id), 0);
  CHECK(set_port(&session, PQ640_LINK_TCP, 0, 2), 0);
  CHECK(open_port(&session), 0);
  CHECK(check_link(&session), 0);
  memset(&punch, 0, sizeof punch);
  punch.time.year = 26;
  punch.time.month = 11;
  punch.time.day = 3;
  punch.data[9] = 0x5E;
  memset(&all, 0, sizeof all);
  CHECK(add_record(&session, &punch), 0);
  g_progress_calls = 0;
  /* The buffer has room for two records and only one was added, so count must come back as 1 and
     the first slot must match the punch byte for byte. */
  CHECK(read_log(&session, &all, 2, &count, read, OnProgress), 0);
  CHECK(count, 1);
  CHECK(memcmp(&read[0], &punch, sizeof punch), 0);
  CHECK(g_progress_calls, 2);
  CHECK(close_port(&session), 0);
  CHECK(check_link(&session), PQ640_SOCKET_FAILED); /* the socket layer stopped with the close */
}

/* main uses this sequence for the first run and again after each reload, so every run goes through
   the same setting order before OpenPort. */
static void OpenTcp(const Api* api, const char* address, uint16_t id) {
  /* The address first: the library's default is never in force here. */
  CHECK(api->SetTerminalIPAddr(address), 0);
  CHECK(api->SetTerminalID(id), 0);
  CHECK(api->SetPortAndCommState(PQ640_LINK_TCP, 0, 2), 0);
  CHECK(api->OpenPort(), 0);
}

/* Assumes OpenTcp has already succeeded, since every call here needs the open connection. */
static void ControlAndSettings(const Api* api, uint16_t id) {
  PQ640_DateTime set = {26, 12, 8, 9, 30, 0}, read;
  PQ640_SystemData block, again;
  CHECK(api->WakeUp(), 0);
  CHECK(api->CheckLink(), 0);
  CHECK(api->SetTermCommMode(0), 0);
  CHECK(api->SetMatchingPerform(5), 0);
  CHECK(api->UpdateCommState(2), 0);
  CHECK(api->ChangeTerminalID(id), 0);
  CHECK(api->SetDateTime(&set), 0);
  memset(&read, 0, sizeof read);
  CHECK(api->GetDateTime(&read), 0);
  /* The three fields are folded into one number for a single comparison: 26, 12 and 8 give 260000
     + 1200 + 8 = 261208. */
  CHECK(read.year * 10000 + read.month * 100 + read.day, 261208);
  CHECK(api->GetSystemData(&block), 0);
  CHECK(api->SetSystemData(&block), 0);
  CHECK(api->GetSystemData(&again), 0);
  /* Writing back the block that was just read and then reading it again must give identical bytes. */
  CHECK(memcmp(&block, &again, sizeof block), 0);
  CHECK(api->DeleteAllDataRom(), 0);
}

static void Enrolment(const Api* api) {
  /* These records are kept static, which also starts them zeroed. */
  static PQ640_UserData users[2], got[2];
  static PQ640_AdminData admin, admin_read;
  /* The 0xEE presets mean a call that leaves the result bytes untouched fails the check that ORs
     them to 0. */
  uint8_t results[2] = {0xEE, 0xEE};
  /* listed starts at zero so that the failing bounded call can be shown to have written nothing. */
  uint32_t ids[2] = {21, 22}, listed[2] = {0, 0}, count = 0;
  memset(users, 0, sizeof users);
  users[0].id = 21;
  users[0].template_count = 1;
  memset(users[0].templates[0], 0xA5, PQ640_TEMPLATE_SIZE);
  users[1].id = 22;
  users[1].code_length = 4;
  memcpy(users[1].code, "1234", 4);

  CHECK(api->AddUserData(&users[0]), 0);
  got[0].id = 21;
  CHECK(api->GetUserData(&got[0]), 0);
  CHECK(memcmp(got[0].templates[0], users[0].templates[0], PQ640_TEMPLATE_SIZE), 0);
  CHECK(api->DeleteUserData(21), 0);

  g_progress_calls = 0;
  CHECK(api->AddUsersData(2, users, results, OnProgress), 0);
  /* Both per-user result bytes must be zero, and OR-ing them tests both in one check. */
  CHECK(results[0] | results[1], 0);
  CHECK(g_progress_calls, 4);
  g_progress_calls = 0;
  CHECK(api->GetAllUserData(&count, listed, PQ640_LIST_IDS, OnProgress), 0);
  CHECK(count, 2);
  /* The two IDs sum to 21 + 22 = 43 whichever order they come back in. */
  CHECK(listed[0] + listed[1], 43);
  CHECK(g_progress_calls, 2);
  CHECK(g_progress_total, 2);
  /* Room for one: the count comes back, nothing is written or reported. */
  g_progress_calls = 0;
  listed[0] = listed[1] = 0;
  /* Capacity 1 with two users stored must fail with the full count of 2, write nothing and report
     no progress. */
  CHECK(api->GetAllUserDataBounded(1, &count, listed, PQ640_LIST_IDS, OnProgress), PQ640_BUFFER_TOO_SMALL);
  CHECK(count, 2);
  CHECK(listed[0], 0);
  CHECK(g_progress_calls, 0);
  /* With room for both, the same call in record mode fills got. */
  CHECK(api->GetAllUserDataBounded(2, &count, got, PQ640_LIST_RECORDS, OnProgress), 0);
  CHECK(g_progress_calls, 2);
  CHECK(got[0].id + got[1].id, 43);
  /* count goes in as the number of IDs to fetch and comes back as the number fetched. */
  count = 2;
  CHECK(api->GetUsersData(&count, ids, got, OnProgress), 0);
  CHECK(count, 2);
  CHECK(api->DeleteUsersData(2, ids, results, OnProgress), 0);
  CHECK(api->DeleteAllUserData(), 0);

  memset(&admin, 0, sizeof admin);
  admin.id = 5;
  admin.level = 1;
  CHECK(api->AddAdminData(&admin), 0);
  admin_read.id = 5;
  CHECK(api->GetAdminData(&admin_read), 0);
  CHECK(admin_read.level, 1);
  /* Count-only mode is given no buffer and no callback and must still succeed. */
  CHECK(api->GetAllAdminData(&count, NULL, PQ640_LIST_COUNT, NULL), 0);
  CHECK(count, 1);
  CHECK(api->GetAllAdminDataBounded(1, &count, &admin_read, PQ640_LIST_RECORDS, NULL), 0);
  CHECK(admin_read.id, 5);
  /* A mode of 3 lies outside the listing modes used here and must be refused as out of range. */
  CHECK(api->GetAllAdminDataBounded(1, &count, &admin_read, 3, NULL), PQ640_OUT_OF_RANGE);
  CHECK(api->DeleteAdminData(5), 0);
  CHECK(api->DeleteAllAdminData(), 0);
}

/* A zeroed query is expected to select every record: after one add, the counts and reads all give
   exactly 1. */
static void EventLogs(const Api* api) {
  PQ640_IORecord punch, read[2];
  PQ640_AdminRecord entry, entry_read;
  PQ640_RecordQuery all;
  PQ640_DateTime from = {26, 11, 1, 0, 0, 0}, to = {26, 11, 30, 0, 0, 0};
  uint32_t user = 31, count = 0;
  memset(&all, 0, sizeof all);
  memset(&punch, 0, sizeof punch);
  punch.time.year = 26;
  punch.time.month = 11;
  punch.time.day = 2;
  /* The user ID goes into the first four bytes of the record data, which is what lets the per-user
     calls below find it under user 31. */
  memcpy(punch.data, &user, 4);

  CHECK(api->AddIORecord(&punch), 0);
  CHECK(api->GetIORecordNum(&all, &count), 0);
  CHECK(count, 1);
  g_progress_calls = 0;
  CHECK(api->GetIORecord(&all, &count, read, OnProgress), 0);
  CHECK(count, 1);
  CHECK(g_progress_calls, 2);
  CHECK(memcmp(&read[0], &punch, sizeof punch), 0);
  /* The from and to bounds, days 1 and 30 of the record's month, bracket its day 2. */
  CHECK(api->GetUsersIORecordNum(1, &user, 0xFF, &from, &to, &count), 0);
  CHECK(count, 1);
  CHECK(api->GetUsersIORecord(1, &user, 0xFF, &from, &to, &count, read, OnProgress), 0);
  CHECK(count, 1);
  /* Capacity 0 must fail as too small and still report the one matching record. */
  CHECK(api->GetIORecordBounded(&all, 0, &count, read, OnProgress), PQ640_BUFFER_TOO_SMALL);
  CHECK(count, 1);
  CHECK(api->GetIORecordBounded(&all, 2, &count, read, OnProgress), 0);
  CHECK(count, 1);
  CHECK(api->GetUsersIORecordBounded(1, &user, 0xFF, &from, &to, 1, &count, read, OnProgress), 0);
  CHECK(count, 1);
  CHECK(api->DeleteIORecord(&all), 0);
  /* After the delete with the same match-all query, the count must have dropped to 0. */
  CHECK(api->GetIORecordNum(&all, &count), 0);
  CHECK(count, 0);

  /* Every byte is first set to a known filler, then the first six bytes take the punch's time
     fields. */
  memset(&entry, 0x11, sizeof entry);
  memcpy(entry.bytes, &punch.time, 6);
  CHECK(api->AddAdminRecord(&entry), 0);
  CHECK(api->GetAdminRecordNum(&all, &count), 0);
  CHECK(count, 1);
  CHECK(api->GetAdminRecord(&all, &count, &entry_read, OnProgress), 0);
  CHECK(memcmp(&entry, &entry_read, sizeof entry), 0);
  CHECK(api->GetAdminRecordBounded(&all, 1, &count, &entry_read, OnProgress), 0);
  CHECK(count, 1);
  CHECK(api->DeleteAdminRecord(&all), 0);
}

/* Arguments are checked first and any mistake exits with 2, which keeps usage errors apart from
   test failures, reported as 1. */
int main(int argc, char** argv) {
  HMODULE dll;
  Api api;
  const char* address = getenv("PQ640_TEST_ADDRESS");
  const char* id_text = getenv("PQ640_TEST_TERMINAL_ID");
  uint16_t id;
  /* Only an address starting with "127." is accepted, so the run never reaches beyond this
     machine. */
  if (argc != 2 || address == NULL || strncmp(address, "127.", 4) != 0 || id_text == NULL) {
    fprintf(stderr, "usage: %s PATH-TO-pq640.dll, with a loopback PQ640_TEST_ADDRESS\n", argv[0]);
    return 2;
  }
  /* atoi does no validation, and its result is truncated to 16 bits. */
  id = (uint16_t)atoi(id_text);
  /* Held for the whole run, as a host that uses sockets itself holds it: Wine
     cannot load WS2_32 again in a process that has unloaded it (its sockets
     then refuse FIONBIO), and without this the DLL's unloading takes WS2_32
     with it. */
  if (LoadLibraryA("ws2_32.dll") == NULL) return 1;
  /* The DLL is loaded from the path given on the command line, and the run stops with the loader's
     error code if that fails. */
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    printf("FAILED: LoadLibrary(%s), error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  /* A missing export ends the run before any call, since its Api field would be null. */
  if (Resolve(dll, &api) != 0) return 1;

  OpenTcp(&api, address, id);
  ControlAndSettings(&api, id);
  Enrolment(&api);
  EventLogs(&api);
  /* The plain connection is closed before the session forms open a connection of their own. */
  CHECK(api.ClosePort(), 0);
  SessionForms(dll, address, id);

  /* Unloading must close the connection of the last command: the simulator
     serves one connection at a time, so a connection left open would make
     the reloaded library's check wait in vain. */
  OpenTcp(&api, address, id);
  /* Before unloading, the connection must be open and already used by a command. */
  CHECK(api.CheckLink(), 0);
  /* FreeLibrary returns non-zero on success, and the comparison turns that into 1. */
  CHECK(FreeLibrary(dll) != 0, 1);
  dll = LoadLibraryA(argv[1]);
  /* Addresses taken from the unloaded module are stale, so every export is looked up again in the
     reloaded one. */
  if (dll == NULL || Resolve(dll, &api) != 0) return 1;
  OpenTcp(&api, address, id);
  /* Success here shows that the unload released the simulator's single connection. */
  CHECK(api.CheckLink(), 0);
  CHECK(api.ClosePort(), 0);
  FreeLibrary(dll);

  /* The exit status is 0 only when no check failed. */
  printf("%d passed, %d failed\n", g_checks - g_failures, g_failures);
  return g_failures == 0 ? 0 : 1;
}
