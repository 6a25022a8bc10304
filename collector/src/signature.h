// The webhook's integrity: HMAC-SHA256 and SHA-256 from OpenSSL, as
// lower-case hex.
#pragma once

#include <string>

namespace pq640collect {

std::string HmacSha256Hex(const std::string& key, const std::string& message);
std::string Sha256Hex(const std::string& data);

}  // namespace pq640collect
