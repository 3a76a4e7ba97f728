/*
 * Produces the admin token, either from its file or freshly generated, and checks presented tokens
 * against it. A new token goes through randomHex, is written and synced, and only then returned,
 * so a failed write stops the caller. Buffers that held the secret are wiped once the returned
 * copy exists.
 */
#include "admin/AdminToken.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ctk/wipe.h"

namespace imserver {

namespace {

constexpr std::size_t kTokenBytes = 32;
// Counted in characters, while kTokenBytes counts raw bytes: a generated token has 64 characters,
// twice this minimum.
constexpr std::size_t kShortestToken = 32;

}  // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), int(random.size())) != 1) {
        throw std::runtime_error("no random bytes for a token");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // High nibble first: byte 0xa7 gives 10 and 7, so "a7".
    for (unsigned char b : random) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    ctk::wipeBytes(random.data(), random.size());
    return hex;
}

std::string loadOrCreateAdminToken(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if the file appeared since the first open, so another process's
        // token is not overwritten.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot create admin token file " + path + ": " +
                                     std::strerror(errno));
        }
        ::fchmod(fd, 0600);
        std::string token = randomHex(kTokenBytes);
        std::string line = token + "\n";
        bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ctk::wipeString(line);
        if (::fsync(fd) != 0) written = false;
        ::close(fd);
        if (!written) throw std::runtime_error("cannot write admin token file " + path);
        return token;
    }
    if (fd < 0) {
        throw std::runtime_error("cannot read admin token file " + path + ": " +
                                 std::strerror(errno));
    }
    std::string text(4096, '\0');
    ssize_t size = ::read(fd, text.data(), text.size());
    ::close(fd);
    // A failed read gives an empty text, which the length check below then rejects.
    text.resize(size > 0 ? std::size_t(size) : 0);
    std::string token = text.substr(0, text.find_first_of("\r\n"));
    ctk::wipeString(text);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
    if (token.size() < kShortestToken) {
        throw std::runtime_error("admin token file " + path + " holds no token of at least " +
                                 std::to_string(kShortestToken) + " characters");
    }
    return token;
}

bool sameToken(std::string_view presented, std::string_view token) {
    // The lengths differ only for a wrong token; the comparison of the
    // bytes takes the token's length either way.
    std::string padded(presented.substr(0, token.size()));
    // A 10-character guess at a 64-character token is filled with 54 zero bytes, so CRYPTO_memcmp
    // still reads 64 from both sides; an overlong one was cut above and fails on its length.
    padded.resize(token.size(), '\0');
    bool same = CRYPTO_memcmp(padded.data(), token.data(), token.size()) == 0 &&
                presented.size() == token.size();
    ctk::wipeString(padded);
    return same;
}

}  // namespace imserver
