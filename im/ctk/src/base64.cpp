// Base64 encoding and strict decoding.
#include "ctk/base64.h"

#include <array>
#include <cstdint>

namespace ctk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

// Marks for bytes that carry no six-bit value; they are negative so that they cannot collide with
// the symbol values 0 to 63.
constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kPad = -3;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    table[' '] = kSkip;
    table['='] = kPad;
    return table;
}
constexpr std::array<std::int8_t, 256> kDecode = makeDecodeTable();

}  // namespace

bool Base64::encode(istr in, String& out, bool lineBreaks) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    const std::size_t chars = (n + 2) / 3 * 4;
    out.clear();
    out.reserve(chars + (lineBreaks ? chars / kLineLength * 2 : 0));
    std::size_t column = 0;
    auto put = [&](char c) {
        // A break is written only once a further character comes, so the text never ends in one:
        // 57 bytes give 76 characters and no break, 58 give 80 and one.
        if (lineBreaks && column == kLineLength) {
            out.append("\r\n");
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // The absent bytes count as zero bits: "Ma" gives v = 0x4D6100, whose first groups are 19, 22
    // and 4, hence "TWE=". A single byte gives two symbols and "==".
    if (const std::size_t rest = n - i; rest != 0) {
        const std::uint32_t v =
            std::uint32_t(p[i]) << 16 | (rest == 2 ? std::uint32_t(p[i + 1]) << 8 : 0);
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return true;
}

// Shifts six bits per symbol into quad and writes up to three bytes for each full group of four.
// On failure out is left empty, never partly filled; an empty text succeeds with no bytes.
bool Base64::decode(istr in, Bytes& out) {
    std::string& bytes = out.str();
    bytes.clear();
    bytes.reserve(in.size() / 4 * 3);
    std::uint32_t quad = 0;
    int filled = 0;   // symbols in the current group of four
    int padding = 0;  // '=' seen; only the end of the text may follow
    for (const char c : in.view()) {
        // Where char is signed, a byte above 127 would be a negative index without the cast.
        const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == kSkip) continue;
        if (v == kInvalid || (padding != 0 && v != kPad)) {
            bytes.clear();
            return false;
        }
        if (v == kPad) {
            // "xx==" and "xxx=" only.
            if (filled < 2) {
                bytes.clear();
                return false;
            }
            ++padding;
            // Zero bits take the place of the symbol, so the real bytes keep their positions:
            // "TWE=" ends as 0x4D6100, of which two bytes are written.
            quad <<= 6;
        } else {
            quad = quad << 6 | std::uint32_t(v);
        }
        if (++filled == 4) {
            bytes.push_back(char(quad >> 16));
            if (padding < 2) bytes.push_back(char(quad >> 8));
            if (padding < 1) bytes.push_back(char(quad));
            quad = 0;
            filled = 0;
            // A further '=' still passes the first check, but then meets filled == 0 and is
            // refused.
            if (padding != 0) padding = 3;  // the group is closed: nothing may follow
        }
    }
    // The text stopped inside a group; padding is not optional, so "TWE" fails.
    if (filled != 0) {
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace ctk
