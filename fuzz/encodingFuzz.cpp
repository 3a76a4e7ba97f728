// Fuzz target: the Base64 and gzip exports on caller buffers. Output buffers
// are allocated at exactly the size the exports promise to stay within, so
// AddressSanitizer catches any write past it. The first byte picks the
// operation; the rest is its input.
//   0  encode, then decode the text: the original bytes come back
//   1  decode any text, then encode and decode the result again
//   2  compress a text, then decompress it: the text comes back
//   3  decompress any bytes
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qal_im_json.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "encoding fuzz: %s\n", what);
    std::abort();
}

std::size_t encodedSize(std::size_t bytes) {
    return 4 * ((bytes + 2) / 3);
}

// Decodes text (zero-terminated) into a buffer of exactly the largest size
// its length allows; the decoded bytes, or nothing with false.
bool decode(const std::string& text, std::string& out) {
    const std::size_t capacity = std::max<std::size_t>(3 * ((text.size() + 3) / 4), 1);
    std::vector<char> buffer(capacity);
    int32_t length = -7;
    if (qal_im_base64_decode(text.c_str(), buffer.data(), &length) != 0) return false;
    if (length <= 0 || std::size_t(length) > capacity) fail("decoded length out of range");
    out.assign(buffer.data(), std::size_t(length));
    return true;
}

std::string encode(const std::string& bytes) {
    std::vector<char> buffer(encodedSize(bytes.size()) + 1);
    int32_t length = int32_t(bytes.size());
    if (qal_im_base64_encode(bytes.data(), buffer.data(), &length) != 0) fail("encoding failed");
    if (std::size_t(length) != encodedSize(bytes.size())) fail("encoded length is wrong");
    if (buffer[std::size_t(length)] != '\0') fail("encoded text is not terminated");
    return std::string(buffer.data(), std::size_t(length));
}

void encodeThenDecode(const std::string& bytes) {
    if (bytes.empty()) return;
    std::string decoded;
    if (!decode(encode(bytes), decoded) || decoded != bytes) fail("Base64 round trip differs");
}

void decodeAnything(const std::string& raw) {
    const std::string text(raw.c_str());  // up to the first zero byte
    std::string decoded;
    if (!decode(text, decoded)) return;
    std::string again;
    if (!decode(encode(decoded), again) || again != decoded) fail("Base64 re-encoding differs");
}

void compressThenDecompress(const std::string& raw) {
    const std::string text(raw.c_str());
    char* compressed = nullptr;
    int32_t length = int32_t(text.size());
    if (qal_im_gzlib_comp(text.c_str(), &compressed, &length) != 0) {
        if (!text.empty()) fail("compression failed");
        return;
    }
    char* inflated = nullptr;
    if (qal_im_gzlib_uncomp(compressed, &inflated, &length) != 0) fail("decompression failed");
    if (std::size_t(length) != text.size() || std::memcmp(inflated, text.data(), text.size()) != 0)
        fail("gzip round trip differs");
    if (inflated[length] != '\0') fail("decompressed data is not terminated");
    std::free(compressed);
    std::free(inflated);
}

void decompressAnything(const std::string& raw) {
    // An exact-size copy, so a read past the input is caught.
    std::vector<char> input(raw.begin(), raw.end());
    char* inflated = nullptr;
    int32_t length = int32_t(input.size());
    if (qal_im_gzlib_uncomp(input.empty() ? "" : input.data(), &inflated, &length) != 0) {
        if (inflated != nullptr) fail("failed decompression handed out a buffer");
        return;
    }
    if (length < 0 || inflated[length] != '\0') fail("decompressed data is not terminated");
    std::free(inflated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            encodeThenDecode(input);
            break;
        case 1:
            decodeAnything(input);
            break;
        case 2:
            compressThenDecompress(input);
            break;
        default:
            decompressAnything(input);
            break;
    }
    return 0;
}
