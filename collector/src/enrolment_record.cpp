/*
 * Converts library records to a compact wire form and back. The form is a 4-byte little-endian ID,
 * then a level byte for administrators only, a template count and that many template blocks, a
 * code length and that many code bytes, and the whole info field. WireOf builds it with the Append
 * helpers. UserFromWire and AdminFromWire read the same fields in the same order through
 * WireReader, which throws RecordFormError on short, oversized or trailing input. The hash and hex
 * helpers work on these bytes, so two records that encode the same give the same hash.
 */
#include "enrolment_record.h"

#include <algorithm>
#include <cstring>

#include "record_layout.h"
#include "signature.h"

namespace pq640collect {
namespace {

void Append(WireBytes& wire, const std::uint8_t* bytes, std::size_t count) { wire.insert(wire.end(), bytes, bytes + count); }

// Lowest byte first: id 0x01020304 becomes 04 03 02 01.
void AppendId(WireBytes& wire, std::uint32_t id) {
  for (int i = 0; i < 4; ++i) wire.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}

// Templates and code as the wire carries them: only the counts in use. The
// counts are clamped to what the record holds, so a bad count can never read
// past it (the terminal never sends one: the library refuses it on reading).
void AppendBody(WireBytes& wire, std::uint8_t template_count, const std::uint8_t (&templates)[2][480],
                std::uint8_t code_length, const std::uint8_t* code) {
  const std::uint8_t count = std::min<std::uint8_t>(template_count, PQ640_MAX_TEMPLATES);
  wire.push_back(count);
  // Only the counted templates are appended, so unused slots never reach the wire or the hash.
  for (int t = 0; t < count; ++t) Append(wire, templates[t], PQ640_TEMPLATE_SIZE);
  const std::uint8_t length = std::min<std::uint8_t>(code_length, PQ640_MAX_CODE_LENGTH);
  wire.push_back(length);
  Append(wire, code, length);
}

class WireReader {
 public:
  explicit WireReader(const WireBytes& wire) : wire_(wire) {}
  const std::uint8_t* Take(std::size_t count) {
    // The check subtracts the position from the size instead of adding count to the position.
    // Since at_ never passes the size, the subtraction cannot wrap, even for a huge count.
    if (wire_.size() - at_ < count) throw RecordFormError("a stored enrolment record ends early");
    const std::uint8_t* bytes = wire_.data() + at_;
    at_ += count;
    return bytes;
  }
  std::uint8_t Byte() { return *Take(1); }
  std::uint32_t Id() {
    const std::uint8_t* bytes = Take(4);
    // The top byte is widened to 32 unsigned bits before the shift by 24, so a byte of 0x80 or
    // more cannot shift into int's sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
  }
  // Templates and code into the record's fields.
  void Body(std::uint8_t& template_count, std::uint8_t (&templates)[2][480], std::uint8_t& code_length,
            std::uint8_t* code) {
    template_count = Byte();
    // The count is checked before any copy, so memcpy never writes past the two template slots.
    if (template_count > PQ640_MAX_TEMPLATES) throw RecordFormError("a stored enrolment record has a bad template count");
    for (int t = 0; t < template_count; ++t) std::memcpy(templates[t], Take(PQ640_TEMPLATE_SIZE), PQ640_TEMPLATE_SIZE);
    code_length = Byte();
    if (code_length > PQ640_MAX_CODE_LENGTH) throw RecordFormError("a stored enrolment record has a bad code length");
    // A code length of 0 takes zero bytes and copies nothing.
    std::memcpy(code, Take(code_length), code_length);
  }
  void End() const {
    // Trailing bytes are refused too, so a row longer than its fields is never half-read in
    // silence.
    if (at_ != wire_.size()) throw RecordFormError("a stored enrolment record is longer than its fields");
  }

 private:
  const WireBytes& wire_;
  std::size_t at_ = 0;
};

}  // namespace

const char* KindName(PersonKind kind) { return kind == PersonKind::kUser ? "user" : "admin"; }

std::optional<PersonKind> KindFromName(const std::string& name) {
  if (name == "user") return PersonKind::kUser;
  if (name == "admin") return PersonKind::kAdmin;
  return std::nullopt;
}

std::string PersonText(const PersonKey& key) { return std::string(KindName(key.first)) + " " + std::to_string(key.second); }

WireBytes WireOf(const PQ640_UserData& user) {
  WireBytes wire;
  AppendId(wire, user.id);
  AppendBody(wire, user.template_count, user.templates, user.code_length, user.code);
  Append(wire, user.info, sizeof user.info);
  return wire;
}

WireBytes WireOf(const PQ640_AdminData& admin) {
  WireBytes wire;
  AppendId(wire, admin.id);
  wire.push_back(admin.level);
  AppendBody(wire, admin.template_count, admin.templates, admin.code_length, admin.code);
  Append(wire, admin.info, sizeof admin.info);
  return wire;
}

PQ640_UserData UserFromWire(const WireBytes& wire) {
  // Value-initialised, so template slots beyond the count and code bytes beyond the length are
  // zero rather than indeterminate.
  PQ640_UserData user{};
  WireReader reader(wire);
  user.id = reader.Id();
  reader.Body(user.template_count, user.templates, user.code_length, user.code);
  std::memcpy(user.info, reader.Take(sizeof user.info), sizeof user.info);
  reader.End();
  return user;
}

PQ640_AdminData AdminFromWire(const WireBytes& wire) {
  PQ640_AdminData admin{};
  WireReader reader(wire);
  admin.id = reader.Id();
  admin.level = reader.Byte();
  reader.Body(admin.template_count, admin.templates, admin.code_length, admin.code);
  std::memcpy(admin.info, reader.Take(sizeof admin.info), sizeof admin.info);
  reader.End();
  return admin;
}

std::string RecordHash(const WireBytes& wire) { return Sha256Hex(std::string(wire.begin(), wire.end())); }

std::string WireHex(const WireBytes& wire) { return HexDigits(wire); }

WireBytes WireFromHex(const std::string& hex) {
  // Only lowercase digits are accepted: "AB" and the odd-length "abc" both throw.
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw RecordFormError("a stored enrolment record is not hex");
  }
  WireBytes wire(hex.size() / 2);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    // Each pair of digits becomes one byte: "0a" gives 10.
    wire[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return wire;
}

// The whole record is decoded only to read two counts, so a damaged row throws RecordFormError
// here as well.
RecordSummary Summarise(PersonKind kind, const WireBytes& wire) {
  RecordSummary summary;
  if (kind == PersonKind::kUser) {
    const PQ640_UserData user = UserFromWire(wire);
    summary.templates = user.template_count;
    summary.code = user.code_length > 0;
  } else {
    const PQ640_AdminData admin = AdminFromWire(wire);
    summary.templates = admin.template_count;
    summary.code = admin.code_length > 0;
  }
  return summary;
}

}  // namespace pq640collect
