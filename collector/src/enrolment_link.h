// A managed terminal's users and administrators, through the collector's
// link session: the whole tables read with capacity-checked calls (an array
// sized from the records last seen there, then from the announced count, up
// to a ceiling), and writes with
// the bulk enrolment commands (administrators one at a time: the library
// has no bulk form for them).
#pragma once

#include <pq640/pq640.h>

#include <cstdint>
#include <vector>

#include "terminal_link.h"

namespace pq640collect {

// No enrolment read allocates room for more records than this.
inline constexpr std::uint32_t kMaxEnrolmentRecords = 100000;

class EnrolmentLink {
 public:
  explicit EnrolmentLink(TerminalLink& link) : link_(link) {}

  // `expected`: how many the terminal held at its last sync (0 when new).
  std::vector<PQ640_UserData> Users(std::uint32_t expected);
  std::vector<PQ640_AdminData> Admins(std::uint32_t expected);
  // One result byte per record or ID (0: done; otherwise the terminal's
  // refusal of it). A refusal of a whole batch is that byte for each of
  // its records; a link failure throws LinkError.
  std::vector<std::uint8_t> AddUsers(const std::vector<PQ640_UserData>& users);
  std::vector<std::uint8_t> DeleteUsers(const std::vector<std::uint32_t>& ids);
  std::vector<std::uint8_t> AddAdmins(const std::vector<PQ640_AdminData>& admins);
  std::vector<std::uint8_t> DeleteAdmins(const std::vector<std::uint32_t>& ids);

 private:
  TerminalLink& link_;
};

}  // namespace pq640collect
