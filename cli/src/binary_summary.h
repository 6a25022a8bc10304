#pragma once
// Long binary fields (templates) in a table: their size and the start of
// their SHA-256, where the whole text would make a row over a thousand
// characters wide. JSON and CSV keep the bytes whole.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pq640admin {

// "2 × 480 bytes, sha256 1a2b3c4d…" for parts of one size (the digest covers
// the parts in order), "480 + 12 bytes, ..." when the sizes differ, and "" for
// no parts.
std::string BinarySummary(const std::vector<std::span<const std::uint8_t>>& parts);

}  // namespace pq640admin
