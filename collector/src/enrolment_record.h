// An enrolled user or administrator as the directory keeps it: the record in
// its wire form (exactly the bytes the terminal sends for it, no slot
// padding), and a hash of those bytes that says whether two copies are the
// same. Converts between that form and the library's fixed-layout records.
#pragma once

#include <pq640/pq640.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pq640collect {

enum class PersonKind { kUser, kAdmin };
using PersonKey = std::pair<PersonKind, std::uint32_t>;

// "user" or "admin", as the tables and the commands' output name them.
const char* KindName(PersonKind kind);
std::optional<PersonKind> KindFromName(const std::string& name);
// "user 42", "admin 1": how log lines and messages name a person.
std::string PersonText(const PersonKey& key);

// A wire form that does not hold a whole record (a damaged database row).
class RecordFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using WireBytes = std::vector<std::uint8_t>;

WireBytes WireOf(const PQ640_UserData& user);
WireBytes WireOf(const PQ640_AdminData& admin);
PQ640_UserData UserFromWire(const WireBytes& wire);
PQ640_AdminData AdminFromWire(const WireBytes& wire);

// SHA-256 of the wire form, in hex.
std::string RecordHash(const WireBytes& wire);
std::string WireHex(const WireBytes& wire);
WireBytes WireFromHex(const std::string& hex);

// What a listing shows of a record without its templates.
struct RecordSummary {
  int templates = 0;
  bool code = false;
};
RecordSummary Summarise(PersonKind kind, const WireBytes& wire);

}  // namespace pq640collect
