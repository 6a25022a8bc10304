/*
 * Computes hex-encoded SHA-256 and HMAC-SHA256 digests with OpenSSL. Each function throws
 * std::runtime_error when OpenSSL reports a failure, and otherwise formats the digest length that
 * OpenSSL reports through HexDigits.
 */
#include "signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "record_layout.h"

namespace pq640collect {

std::string HmacSha256Hex(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The key length is narrowed to int for OpenSSL. For SHA-256, length comes back as 32, which
  // gives 64 hex digits.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return HexDigits(std::span<const std::uint8_t>(digest, length));
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return HexDigits(std::span<const std::uint8_t>(digest, length));
}

}  // namespace pq640collect
