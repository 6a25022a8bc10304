/*
 * Wraps a terminal's enrolment calls for the directory sync: read users and admins, add them,
 * delete them. ReadTable reads a whole table in one bounded call, sized from the expected count
 * and resized when the terminal reports more. InBatches splits user writes into PQ640_MAX_BATCH
 * chunks and returns one result byte per record. Refusal keeps a terminal's per-record refusal,
 * codes 1 to 255, apart from link failures, every other code except PQ640_OK, which throw
 * LinkError. Admins are written one call per record.
 */
#include "enrolment_link.h"

#include <algorithm>
#include <string>

namespace pq640collect {
namespace {

// A terminal's own refusal (a result byte) is per record; anything else is
// the link's failure and ends the sync.
std::uint8_t Refusal(const char* call, PQ640_ResultCode code) {
  // A code from 1 to 255 comes back as the refusal byte, PQ640_OK comes back as 0, and any other
  // code throws and ends the sync.
  if (code > 0 && code <= 255) return static_cast<std::uint8_t>(code);
  if (code != PQ640_OK) throw LinkError(call, code);
  return 0;
}

// No count call first: the array starts at what the directory last saw on
// the terminal, plus room, and follows the terminal's announced count when
// that was short. An idle sync so sends one command per table, where a count
// and a read would pay the link's reconnect pause twice.
template <typename Record, typename Read>
std::vector<Record> ReadTable(TerminalLink& link, const char* call, std::uint32_t expected, Read read) {
  std::uint32_t capacity = ReadCapacity(expected, kMaxEnrolmentRecords);
  // The first resize corrects the guess; the rest follow a terminal enrolling meanwhile.
  for (int attempt = 0;; ++attempt) {
    // At least one element, so data() points to storage even when the capacity is 0.
    std::vector<Record> records(std::max<std::uint32_t>(capacity, 1));
    std::uint32_t announced = 0;
    const PQ640_ResultCode code = read(link.session(), capacity, &announced, records.data(), PQ640_LIST_RECORDS);
    // Checked before any resize, so an announced count above kMaxEnrolmentRecords never sizes a
    // buffer.
    if (code == PQ640_BUFFER_TOO_SMALL && announced > kMaxEnrolmentRecords) {
      throw ReadRefused("the terminal announced " + std::to_string(announced) + " enrolment records, above the " +
                        std::to_string(kMaxEnrolmentRecords) + " the collector reads");
    }
    // Attempts 0 through kReadResizes may resize, kReadResizes + 1 resizes in all; the next short
    // answer throws below.
    if (code == PQ640_BUFFER_TOO_SMALL && attempt <= kReadResizes) {
      capacity = announced;
      continue;
    }
    if (code == PQ640_BUFFER_TOO_SMALL) {
      throw ReadRefused("the terminal announced more enrolment records than the previous answer on " +
                        std::to_string(kReadResizes + 1) + " reads in a row");
    }
    if (code != PQ640_OK) throw LinkError(call, code);
    // The min keeps the result within what the buffer held, even if the count announced on success
    // is larger.
    records.resize(std::min(announced, capacity));
    return records;
  }
}

template <typename Item, typename Write>
std::vector<std::uint8_t> InBatches(const std::vector<Item>& items, const char* call, Write write) {
  // One byte per item, 0 for accepted; the batch call writes its records' results in place.
  std::vector<std::uint8_t> results(items.size(), 0);
  for (std::size_t from = 0; from < items.size(); from += PQ640_MAX_BATCH) {
    // Each chunk holds PQ640_MAX_BATCH items except the last, which takes the remainder.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(PQ640_MAX_BATCH, items.size() - from));
    // A refusal of the whole call is copied to every record in that batch. A link failure throws
    // and leaves later batches unsent, while earlier ones stay applied.
    const std::uint8_t whole = Refusal(call, write(n, items.data() + from, results.data() + from));
    if (whole != 0) std::fill_n(results.begin() + static_cast<std::ptrdiff_t>(from), n, whole);
  }
  return results;
}

}  // namespace

std::vector<PQ640_UserData> EnrolmentLink::Users(std::uint32_t expected) {
  return ReadTable<PQ640_UserData>(link_, "PQ640_GetAllUserDataBounded", expected,
                                   [](PQ640_Session* session, std::uint32_t capacity, std::uint32_t* count, void* buffer,
                                      std::uint8_t mode) {
                                     return PQ640_SessionGetAllUserDataBounded(session, capacity, count, buffer, mode,
                                                                              nullptr);
                                   });
}

std::vector<PQ640_AdminData> EnrolmentLink::Admins(std::uint32_t expected) {
  return ReadTable<PQ640_AdminData>(link_, "PQ640_GetAllAdminDataBounded", expected,
                                    [](PQ640_Session* session, std::uint32_t capacity, std::uint32_t* count,
                                       void* buffer, std::uint8_t mode) {
                                      return PQ640_SessionGetAllAdminDataBounded(session, capacity, count, buffer,
                                                                                mode, nullptr);
                                    });
}

std::vector<std::uint8_t> EnrolmentLink::AddUsers(const std::vector<PQ640_UserData>& users) {
  return InBatches(users, "PQ640_AddUsersData",
                   [this](std::uint32_t n, const PQ640_UserData* records, std::uint8_t* results) {
                     return PQ640_SessionAddUsersData(link_.session(), n, records, results, nullptr);
                   });
}

std::vector<std::uint8_t> EnrolmentLink::DeleteUsers(const std::vector<std::uint32_t>& ids) {
  return InBatches(ids, "PQ640_DeleteUsersData",
                   [this](std::uint32_t n, const std::uint32_t* batch, std::uint8_t* results) {
                     return PQ640_SessionDeleteUsersData(link_.session(), n, batch, results, nullptr);
                   });
}

std::vector<std::uint8_t> EnrolmentLink::AddAdmins(const std::vector<PQ640_AdminData>& admins) {
  std::vector<std::uint8_t> results;
  // One call per admin; a link failure throws partway, after the earlier admins were already
  // added.
  for (const PQ640_AdminData& admin : admins) {
    results.push_back(Refusal("PQ640_AddAdminData", PQ640_SessionAddAdminData(link_.session(), &admin)));
  }
  return results;
}

std::vector<std::uint8_t> EnrolmentLink::DeleteAdmins(const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint8_t> results;
  // Same per-record pattern as AddAdmins: refusals are collected, and a link failure throws
  // partway.
  for (const std::uint32_t id : ids) {
    results.push_back(Refusal("PQ640_DeleteAdminData", PQ640_SessionDeleteAdminData(link_.session(), id)));
  }
  return results;
}

}  // namespace pq640collect
