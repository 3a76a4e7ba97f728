#include "imservice/BodyDecoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "immessage/Fields.h"

namespace imservice {
namespace {

// Length of the UTF-8 sequence starting at text[i] (1 to 4), or 0 when it is
// not a valid one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    const std::size_t left = text.size() - i;
    auto continuation = [&](std::size_t k) { return k < left && (byte(k) & 0xC0) == 0x80; };
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
    if (lead < 0xE0) return continuation(1) ? 2 : 0;
    if (lead < 0xF0) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (lead < 0xF5) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// The high bit of each byte of word that equals c (exact up to the first
// such byte, which is all the scan uses).
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t v = word ^ (kOnes * c);
    return (v - kOnes) & ~v & kHighBits;
}

// Bytes of body from i that the scan can skip: those before the first one
// that matters (non-ASCII, and inside a string a quote or backslash, outside
// one a quote, an opening bracket or a comma), eight at a time.
std::size_t skippable(std::string_view body, std::size_t i, bool inString) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    std::size_t skipped = 0;
    while (i + skipped + 8 <= body.size()) {
        std::uint64_t word;
        std::memcpy(&word, body.data() + i + skipped, 8);
        std::uint64_t stops = (word & kHighBits) | bytesEqual(word, '"');
        if (inString) {
            stops |= bytesEqual(word, '\\');
        } else {
            stops |= bytesEqual(word, '[') | bytesEqual(word, '{') | bytesEqual(word, ',');
        }
        if (stops != 0) return skipped + std::size_t(std::countr_zero(stops)) / 8;
        skipped += 8;
    }
    return skipped;
}

// One pass over the body: whether it is valid UTF-8, and an upper bound of
// the values a parse makes of it. Every value but the outermost follows an
// opening bracket or a comma outside strings.
struct BodyScan {
    bool utf8 = true;
    std::size_t values = 1;
};

BodyScan scanBody(std::string_view body) {
    BodyScan scan;
    bool inString = false;
    std::size_t i = 0;
    while (i < body.size()) {
        i += skippable(body, i, inString);
        if (i >= body.size()) break;
        const auto c = static_cast<unsigned char>(body[i]);
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(body, i);
            if (length == 0) {
                scan.utf8 = false;
                return scan;
            }
            i += length;
            continue;
        }
        if (inString) {
            if (c == '\\') {
                // An escaped quote or backslash does not end the string;
                // any other byte after the backslash is scanned as usual
                // (a non-ASCII one makes the text no JSON, but it may still
                // be UTF-8).
                const char next = i + 1 < body.size() ? body[i + 1] : '\0';
                i += next == '"' || next == '\\' ? 2 : 1;
                continue;
            }
            if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{' || c == ',') {
            ++scan.values;
        }
        ++i;
    }
    return scan;
}

}  // namespace

const char* bodyErrorName(BodyError error) {
    switch (error) {
        case BodyError::None:
            return "none";
        case BodyError::NotUtf8:
            return "not valid UTF-8";
        case BodyError::NotObject:
            return "not a JSON object";
        case BodyError::Expands:
            return "too large once decoded";
    }
    return "unknown";
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t decodeBudget(std::size_t bodyBytes) {
    if (bodyBytes >= (kMaxDecodePeak - kExpansionAllowance) / kMaxExpansion) return kMaxDecodePeak;
    return kMaxExpansion * bodyBytes + kExpansionAllowance;
}

bool withinBudget(const DecodeEstimate& estimate, std::size_t budget) {
    return estimate.peakBytes <= budget && estimate.textBytes <= kMaxHostText;
}

BodyVerdict decodeBody(std::string_view body, immessage::BaseMessage& message, std::size_t budget) {
    BodyVerdict verdict;
    const BodyScan scan = scanBody(body);
    if (!scan.utf8) {
        verdict.error = BodyError::NotUtf8;
        return verdict;
    }
    auto refuse = [&](const char* stage) {
        verdict.error = BodyError::Expands;
        verdict.detail = std::string(stage) + " would take " +
                         std::to_string(verdict.estimate.peakBytes) + " bytes and a text of " +
                         std::to_string(verdict.estimate.textBytes) + " bytes for a body of " +
                         std::to_string(body.size()) + " bytes (at most " + std::to_string(budget) +
                         " and " + std::to_string(kMaxHostText) + ")";
        return verdict;
    };
    // The parse: a copy of the body and a node for every value.
    const std::size_t parsed = body.size() + scan.values * kParsedValueBytes;
    verdict.estimate.peakBytes = parsed;
    if (!withinBudget(verdict.estimate, budget)) return refuse("the parse");
    try {
        ctk::json::JsonInputStream in(body);
        const ctk::json::JsonUnit& root = in.unit();
        if (message.carriesSecrets()) root.wipeOnRelease();
        if (!root.isObject()) throw ctk::json::DecodeException("not an object");
        // Then the message, beside the parsed document while it is read and
        // beside its JSON form and text while it is written out. The body's
        // texts and numbers come on top of the message's shape: a decoded
        // text takes no more than its JSON form (and a terminating zero per
        // heap block of at least 16 bytes), a value is written back in no
        // more bytes than it came in.
        const immessage::fields::DecodeCost cost = message.decodeCost(root);
        const std::size_t memory = cost.memory + body.size() + body.size() / 16;
        const std::size_t text = cost.text + body.size();
        const std::size_t reading = parsed + memory;
        const std::size_t writing = memory + cost.nodes * kWrittenValueBytes + text + text;
        verdict.estimate.peakBytes = std::max(reading, writing);
        verdict.estimate.textBytes = text;
        verdict.estimate.messageBytes = memory;
        if (!withinBudget(verdict.estimate, budget)) return refuse("the message");
        message.readJson(root);
    } catch (const ctk::json::Exception& e) {
        verdict.error = BodyError::NotObject;
        verdict.detail = e.what();
    }
    return verdict;
}

}  // namespace imservice
