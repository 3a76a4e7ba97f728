// The admin API's bearer token: 32 random bytes written as 64 hex digits in
// a file readable by the server's user only, made at the first start when
// the file is missing. A presented token is compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace imserver {

// The token in path (its first line), creating the file (0600) with a new
// token when it does not exist. Throws std::runtime_error when the file
// cannot be read or made, or holds fewer than 32 characters.
std::string loadOrCreateAdminToken(const std::string& path);

// n random bytes as 2n hex digits; throws std::runtime_error when the
// system has no randomness to give.
std::string randomHex(std::size_t bytes);

// Whether presented is the token, in a time that depends on neither's text.
bool sameToken(std::string_view presented, std::string_view token);

}  // namespace imserver
