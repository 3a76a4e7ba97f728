// The envelope's members and its two writers (envelopeText.h).
#include "imService/envelopeText.h"

#include <charconv>
#include <cstring>

#include "codec/fieldCodec.h"

using ctk::json::JsonUnit;
using ctk::json::Type;

EnvelopeMembers::EnvelopeMembers(const JsonUnit& request, const char* label, int result,
                                 const char* reason, const ServerRefusal* refusal)
    : result_(result), reason_(reason) {
    if (refusal != nullptr) refusal_ = *refusal;
    readDescription(request.find("description"));
    if (description_.empty() && label != nullptr) description_ = label;
    std::int32_t cmd = 0;
    if (readNumber(request.find("cmd"), cmd)) rsp_ = cmd;
    std::uint32_t sno = 0;
    if (readNumber(request.find("sno"), sno)) sno_ = sno;
}

// The member's text as the toolkit's string extraction gives it (a
// string's value, a number's text, "true"/"false", "" for null, the
// serialised form of arrays and objects), without copying a string.
void EnvelopeMembers::readDescription(const JsonUnit& member) {
    switch (member.type()) {
        case Type::Null:
            break;
        case Type::Boolean:
            description_ = member.booleanValue().getValue() ? "true" : "false";
            break;
        case Type::Number:
            description_ = member.numberValue().text();
            break;
        case Type::String:
            description_ = member.stringValue().view();
            break;
        case Type::Array:
        case Type::Object:
            // The serialised text is kept in a member because description_ only points at it; a
            // local string would be gone after this call.
            member >> serialised_;
            description_ = serialised_;
            break;
    }
}

// The envelope as a document, for the serialiser.
JsonUnit envelopeDocument(const EnvelopeMembers& members) {
    JsonUnit envelope;
    if (!members.description().empty()) envelope["description"] << members.description();
    if (members.rsp()) envelope["rsp"] << int{*members.rsp()};
    if (members.sno()) envelope["sno"] << unsigned{*members.sno()};
    envelope["result"] << members.result();
    if (members.reason() != nullptr) envelope["reason"] << members.reason();
    if (const auto& refusal = members.refusal()) {
        envelope["error_code"] << int{refusal->errorCode};
        if (refusal->retryAfter != 0) envelope["retry_after"] << int{refusal->retryAfter};
    }
    return envelope;
}

// Eight bytes at a time: none below 0x20, none a quote or a backslash
// (the "has a zero byte" test on the word and on shifted copies of it).
bool PlainEnvelope::standsAsItIs(std::string_view text) {
    // kOnes times a character repeats it in each of the eight bytes, and the XOR turns a match
    // into zero. For the control test, 0x0A - 0x20 wraps to 0xEA, whose high bit is set; ~word
    // masks out bytes from 0x80 up, so UTF-8 text passes.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (((word - kOnes * 0x20) & ~word & kHigh) != 0 || hasZero(word ^ (kOnes * '"')) ||
            hasZero(word ^ (kOnes * '\\'))) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        // As a signed char, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == '"' || byte == '\\') return false;
    }
    return true;
}

template <std::size_t N>
void PlainEnvelope::literal(const char (&text)[N]) {
    // N counts the terminating zero, which is not copied. The room was checked in write().
    std::memcpy(buffer_ + size_, text, N - 1);
    size_ += N - 1;
}
void PlainEnvelope::append(std::string_view text) {
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
}
template <class T>
void PlainEnvelope::number(T value) {
    const auto written = std::to_chars(buffer_ + size_, buffer_ + kCapacity, value);
    size_ = std::size_t(written.ptr - buffer_);
}

bool PlainEnvelope::write(const EnvelopeMembers& members) {
    const std::string_view description = members.description();
    const std::string_view reason =
        members.reason() == nullptr ? std::string_view() : members.reason();
    if (description.size() + reason.size() > kCapacity - kMostBesidesStrings) return false;
    if (!standsAsItIs(description) || !standsAsItIs(reason)) return false;
    literal("{");
    if (!description.empty()) {
        literal("\"description\":\"");
        append(description);
        literal("\",");
    }
    if (members.rsp()) {
        literal("\"rsp\":");
        number(*members.rsp());
        literal(",");
    }
    if (members.sno()) {
        literal("\"sno\":");
        number(*members.sno());
        literal(",");
    }
    literal("\"result\":");
    number(members.result());
    if (members.reason() != nullptr) {
        literal(",\"reason\":\"");
        append(reason);
        literal("\"");
    }
    if (const auto& refusal = members.refusal()) {
        literal(",\"error_code\":");
        number(refusal->errorCode);
        if (refusal->retryAfter != 0) {
            literal(",\"retry_after\":");
            number(refusal->retryAfter);
        }
    }
    return true;
}

// Adds a brace on each call, so it is to be called once.
std::string_view PlainEnvelope::close() {
    literal("}");
    return {buffer_, size_};
}
