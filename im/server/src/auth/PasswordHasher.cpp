/*
 * Turns a password into a self-describing string, scheme$iterations$salt$hash with salt and hash
 * in hex, and checks passwords against such strings. Salt and iteration count are read back from
 * the string, so hashes made with another count still verify after the setting changes. parse() is
 * the one gate for stored text: verifyPassword() and looksLikePasswordHash() accept exactly the
 * same format.
 */
#include "imserver/PasswordHasher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace imserver {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000;

std::string toHex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0f];
    }
    return hex;
}

bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // Both characters must be digits: for "4g" from_chars stops after the 4 and the pair is
        // refused.
        if (ec != std::errc() || end != hex.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool derive(std::string_view password, const unsigned char* salt, std::size_t saltSize,
            int iterations, unsigned char* out, std::size_t outSize) {
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(saltSize), iterations,
                             EVP_sha256(), int(outSize), out) == 1;
}

struct ParsedHash {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// Cuts fields off the front of stored at each '$'; what remains after the third is the hash. A
// further '$' would stay in the hash and fail as hex. On false, parsed may be partly filled.
bool parse(std::string_view stored, ParsedHash& parsed) {
    auto next = [&stored](std::string_view& field) {
        std::size_t dollar = stored.find('$');
        field = stored.substr(0, dollar);
        stored = dollar == std::string_view::npos ? std::string_view() : stored.substr(dollar + 1);
        return dollar != std::string_view::npos;
    };
    std::string_view scheme, iterations, salt, hash;
    if (!next(scheme) || scheme != kScheme || !next(iterations) || !next(salt)) return false;
    hash = stored;
    auto [end, ec] = std::from_chars(iterations.data(), iterations.data() + iterations.size(),
                                     parsed.iterations);
    if (ec != std::errc() || end != iterations.data() + iterations.size()) return false;
    // The upper bound also limits how much work a stored string can demand of verifyPassword().
    if (parsed.iterations < 1 || parsed.iterations > kMaxIterations) return false;
    // The exact hash length matters: verifyPassword() compares kHashBytes bytes without looking at
    // the size again.
    return fromHex(salt, parsed.salt) && !parsed.salt.empty() && fromHex(hash, parsed.hash) &&
           parsed.hash.size() == kHashBytes;
}

}  // namespace

std::string hashPassword(std::string_view password, int iterations) {
    if (iterations < 1 || iterations > kMaxIterations) {
        throw std::invalid_argument("PBKDF2 iteration count out of range");
    }
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    // A new salt for each call gives the same password a different string every time, so stored
    // strings cannot be compared with each other; use verifyPassword().
    if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random salt available");
    if (!derive(password, salt, sizeof salt, iterations, hash, sizeof hash)) {
        throw std::runtime_error("PBKDF2 failed");
    }
    std::string stored(kScheme);
    stored += '$';
    stored += std::to_string(iterations);
    stored += '$';
    stored += toHex(salt, sizeof salt);
    stored += '$';
    stored += toHex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return stored;
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    ParsedHash parsed;
    // Malformed stored text gives the same false as a wrong password.
    if (!parse(stored, parsed)) return false;
    unsigned char hash[kHashBytes];
    if (!derive(password, parsed.salt.data(), parsed.salt.size(), parsed.iterations, hash,
                sizeof hash)) {
        return false;
    }
    // Takes the same time wherever the first difference lies, unlike memcmp.
    bool same = CRYPTO_memcmp(hash, parsed.hash.data(), sizeof hash) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return same;
}

bool looksLikePasswordHash(std::string_view text) {
    ParsedHash parsed;
    return parse(text, parsed);
}

}  // namespace imserver
