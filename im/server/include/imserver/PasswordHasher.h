// Salted password hashes: PBKDF2-HMAC-SHA256 with a random 16-byte salt.
// The stored form is one text, "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>",
// so the iteration count can be raised later without breaking stored hashes.
#pragma once

#include <string>
#include <string_view>

namespace imserver {

inline constexpr int kDefaultPbkdf2Iterations = 100000;

// Hashes password with a fresh salt; throws std::runtime_error when the
// random source or the key derivation fails.
std::string hashPassword(std::string_view password, int iterations = kDefaultPbkdf2Iterations);

// True when password matches the stored form; false for a malformed form.
// The comparison takes the same time wherever the hashes differ.
bool verifyPassword(std::string_view password, std::string_view stored);

// True when text has the shape of a stored hash.
bool looksLikePasswordHash(std::string_view text);

}  // namespace imserver
