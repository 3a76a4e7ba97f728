#include "imservice/BodyDecoder.h"

#include <algorithm>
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
        if (inString && i + 8 <= body.size()) {
            // Inside a string only quotes, backslashes and non-ASCII bytes matter.
            std::uint64_t word;
            std::memcpy(&word, body.data() + i, 8);
            const std::uint64_t quote = word ^ 0x2222222222222222ull;
            const std::uint64_t slash = word ^ 0x5C5C5C5C5C5C5C5Cull;
            auto hasZero = [](std::uint64_t v) {
                return ((v - 0x0101010101010101ull) & ~v & kHighBits) != 0;
            };
            if ((word & kHighBits) == 0 && !hasZero(quote) && !hasZero(slash)) {
                i += 8;
                continue;
            }
        }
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
                i += 2;  // the escaped character is ASCII in any JSON the parser accepts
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
            return "would expand beyond the decoding bound";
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

std::size_t decodeBudget(std::size_t wireBytes) {
    return kMaxExpansion * wireBytes + kExpansionAllowance;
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
        // beside its JSON form and text while it is written out.
        const immessage::fields::DecodeCost cost = message.decodeCost(root);
        const std::size_t reading = parsed + cost.memory;
        const std::size_t writing =
            cost.memory + cost.nodes * kWrittenValueBytes + cost.text + cost.text;
        verdict.estimate.peakBytes = std::max(reading, writing);
        verdict.estimate.textBytes = cost.text;
        verdict.estimate.messageBytes = cost.memory;
        if (!withinBudget(verdict.estimate, budget)) return refuse("the message");
        message.readJson(root);
    } catch (const ctk::json::Exception& e) {
        verdict.error = BodyError::NotObject;
        verdict.detail = e.what();
    }
    return verdict;
}

}  // namespace imservice
