/*
 * Turns binary parts into a short table cell: their sizes, then the first hex digits of one
 * SHA-256 taken over all the parts in order, computed through OpenSSL's EVP interface. Any OpenSSL
 * failure throws, so the cell never shows a partial digest.
 */
#include "binary_summary.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace pq640admin {
namespace {

// Eight hex digits tell two templates apart at a glance; the rest would only
// widen the table again.
constexpr std::size_t kDigestDigitsShown = 8;

std::string Sha256Start(const std::vector<std::span<const std::uint8_t>>& parts) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) throw std::runtime_error("no memory for a SHA-256 context");
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  for (const auto& part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
  // The context is freed before any throw; once one step fails, the && chain skips the later
  // steps.
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  std::string hex;
  // Two digits per digest byte, stopping at kDigestDigitsShown: 8 digits use the first 4 of the 32
  // bytes.
  for (unsigned int i = 0; i < length && hex.size() < kDigestDigitsShown; ++i) {
    // Room for two hex digits and the terminating null.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::string BinarySummary(const std::vector<std::span<const std::uint8_t>>& parts) {
  if (parts.empty()) return "";
  // A single part counts as one size, so it prints as "1 × 480 bytes".
  const bool one_size = std::all_of(parts.begin(), parts.end(),
                                    [&](const auto& part) { return part.size() == parts.front().size(); });
  std::string sizes;
  if (one_size) {
    sizes = std::to_string(parts.size()) + " \u00d7 " + std::to_string(parts.front().size()) + " bytes";
  } else {
    for (const auto& part : parts) sizes += (sizes.empty() ? "" : " + ") + std::to_string(part.size());
    sizes += " bytes";
  }
  return sizes + ", sha256 " + Sha256Start(parts) + "\u2026";
}

}  // namespace pq640admin
