// Every export of the library, once: its name after PQ640_, its parameters
// and the arguments it passes on. The entry points, the process-wide exports
// and their session forms are all generated from this one list, so a command
// cannot exist in one form and be missing from another.
//   X(Name, (parameters), (arguments))   X0(Name) for an export without any
#pragma once

// Each caller supplies two macros: X receives the name, the parenthesised parameter list and the
// parenthesised argument list, so it can paste Name Params for a declaration and Name Args for a
// forwarding call. X0 takes only the name, for exports with an empty list. The entries expand in
// the order listed. Parameter types are written unqualified (uint16_t, PQ640_DateTime and so on),
// so every expansion site must already have them in scope. The Bounded forms insert a capacity
// argument before count. Adding an export means adding one line here and defining its entry point
// in the layer that owns the command.
#define PQ640_FOR_EACH_EXPORT(X, X0) \
  X(SetPortAndCommState, (uint16_t kind, uint16_t port, uint32_t comm_state), (kind, port, comm_state)) \
  X(SetTerminalID, (uint16_t id), (id)) \
  X(SetTerminalIPAddr, (const char* address), (address)) \
  X0(OpenPort) \
  X0(ClosePort) \
  X0(WakeUp) \
  X0(CheckLink) \
  X(UpdateCommState, (uint32_t comm_state), (comm_state)) \
  X(ChangeTerminalID, (uint16_t new_id), (new_id)) \
  X(SetTermCommMode, (uint8_t mode), (mode)) \
  X(SetMatchingPerform, (uint8_t value), (value)) \
  X0(DeleteAllDataRom) \
  X(GetDateTime, (PQ640_DateTime* date_time), (date_time)) \
  X(SetDateTime, (const PQ640_DateTime* date_time), (date_time)) \
  X(GetSystemData, (PQ640_SystemData* block), (block)) \
  X(SetSystemData, (const PQ640_SystemData* block), (block)) \
  X(AddUserData, (const PQ640_UserData* record), (record)) \
  X(DeleteUserData, (uint32_t id), (id)) \
  X0(DeleteAllUserData) \
  X(GetUserData, (PQ640_UserData* record), (record)) \
  X(AddAdminData, (const PQ640_AdminData* record), (record)) \
  X(DeleteAdminData, (uint32_t id), (id)) \
  X0(DeleteAllAdminData) \
  X(GetAdminData, (PQ640_AdminData* record), (record)) \
  X(GetAllUserData, (uint32_t* count, void* buffer, uint8_t mode, PQ640_ProgressCallback callback), (count, buffer, mode, callback)) \
  X(GetAllAdminData, (uint32_t* count, void* buffer, uint8_t mode, PQ640_ProgressCallback callback), (count, buffer, mode, callback)) \
  X(GetAllUserDataBounded, (uint32_t capacity, uint32_t* count, void* buffer, uint8_t mode, PQ640_ProgressCallback callback), (capacity, count, buffer, mode, callback)) \
  X(GetAllAdminDataBounded, (uint32_t capacity, uint32_t* count, void* buffer, uint8_t mode, PQ640_ProgressCallback callback), (capacity, count, buffer, mode, callback)) \
  X(AddUsersData, (uint32_t n, const PQ640_UserData* records, uint8_t* results, PQ640_ProgressCallback callback), (n, records, results, callback)) \
  X(DeleteUsersData, (uint32_t n, const uint32_t* ids, uint8_t* results, PQ640_ProgressCallback callback), (n, ids, results, callback)) \
  X(GetUsersData, (uint32_t* count, const uint32_t* ids, PQ640_UserData* records, PQ640_ProgressCallback callback), (count, ids, records, callback)) \
  X(GetIORecord, (const PQ640_RecordQuery* query, uint32_t* count, PQ640_IORecord* records, PQ640_ProgressCallback callback), (query, count, records, callback)) \
  X(GetIORecordNum, (const PQ640_RecordQuery* query, uint32_t* count), (query, count)) \
  X(AddIORecord, (const PQ640_IORecord* record), (record)) \
  X(DeleteIORecord, (const PQ640_RecordQuery* query), (query)) \
  X(GetUsersIORecord, (uint32_t n, const uint32_t* ids, uint8_t selector, const PQ640_DateTime* from, const PQ640_DateTime* to, uint32_t* count, PQ640_IORecord* records, PQ640_ProgressCallback callback), (n, ids, selector, from, to, count, records, callback)) \
  X(GetUsersIORecordNum, (uint32_t n, const uint32_t* ids, uint8_t selector, const PQ640_DateTime* from, const PQ640_DateTime* to, uint32_t* count), (n, ids, selector, from, to, count)) \
  X(GetAdminRecord, (const PQ640_RecordQuery* query, uint32_t* count, PQ640_AdminRecord* records, PQ640_ProgressCallback callback), (query, count, records, callback)) \
  X(GetAdminRecordNum, (const PQ640_RecordQuery* query, uint32_t* count), (query, count)) \
  X(AddAdminRecord, (const PQ640_AdminRecord* record), (record)) \
  X(DeleteAdminRecord, (const PQ640_RecordQuery* query), (query)) \
  X(GetIORecordBounded, (const PQ640_RecordQuery* query, uint32_t capacity, uint32_t* count, PQ640_IORecord* records, PQ640_ProgressCallback callback), (query, capacity, count, records, callback)) \
  X(GetAdminRecordBounded, (const PQ640_RecordQuery* query, uint32_t capacity, uint32_t* count, PQ640_AdminRecord* records, PQ640_ProgressCallback callback), (query, capacity, count, records, callback)) \
  X(GetUsersIORecordBounded, (uint32_t n, const uint32_t* ids, uint8_t selector, const PQ640_DateTime* from, const PQ640_DateTime* to, uint32_t capacity, uint32_t* count, PQ640_IORecord* records, PQ640_ProgressCallback callback), (n, ids, selector, from, to, capacity, count, records, callback))

