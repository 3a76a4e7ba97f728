// The response envelope: {"description", "rsp", "sno", "result", then
// "reason" or "param"}, inserted in that order.
//
// The members are read from the request once (EnvelopeMembers). An envelope
// whose strings all stand in JSON as they are, which is nearly every one, is
// written straight into a buffer on the stack (PlainEnvelope) and queued from
// there; the others are built as a document and serialised, which escapes
// what needs it. Both give the same text for the same members.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/errorReport.h"
#include "imService/qalImCmd.h"
#include "platform/safeString.h"

namespace {

using ctk::json::JsonUnit;
using ctk::json::Type;

// What the envelope of one response holds.
class EnvelopeMembers {
  public:
    // label may be null: then "description" comes only from the request.
    EnvelopeMembers(const JsonUnit& request, const char* label, int result, const char* reason)
        : result_(result), reason_(reason) {
        readDescription(request.find("description"));
        if (description_.empty() && label != nullptr) description_ = label;
        std::int32_t cmd = 0;
        if (readNumber(request.find("cmd"), cmd)) rsp_ = cmd;
        std::uint32_t sno = 0;
        if (readNumber(request.find("sno"), sno)) sno_ = sno;
    }
    EnvelopeMembers(const EnvelopeMembers&) = delete;
    EnvelopeMembers& operator=(const EnvelopeMembers&) = delete;

    // Empty: no "description".
    std::string_view description() const { return description_; }
    // The request's "cmd" read as signed 32-bit, when it is a number.
    const std::optional<std::int32_t>& rsp() const { return rsp_; }
    const std::optional<std::uint32_t>& sno() const { return sno_; }
    int result() const { return result_; }
    // Null: no "reason".
    const char* reason() const { return reason_; }

  private:
    // The member's text as the toolkit's string extraction gives it (a
    // string's value, a number's text, "true"/"false", "" for null, the
    // serialised form of arrays and objects), without copying a string.
    void readDescription(const JsonUnit& member) {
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
                member >> serialised_;
                description_ = serialised_;
                break;
        }
    }

    std::string_view description_;
    std::string serialised_;
    std::optional<std::int32_t> rsp_;
    std::optional<std::uint32_t> sno_;
    int result_;
    const char* reason_;
};

// The envelope as a document, for the serialiser.
JsonUnit envelopeDocument(const EnvelopeMembers& members) {
    JsonUnit envelope;
    if (!members.description().empty()) envelope["description"] << members.description();
    if (members.rsp()) envelope["rsp"] << int{*members.rsp()};
    if (members.sno()) envelope["sno"] << unsigned{*members.sno()};
    envelope["result"] << members.result();
    if (members.reason() != nullptr) envelope["reason"] << members.reason();
    return envelope;
}

// The compact text of an envelope, written into a buffer of its own while
// every string in it stands in JSON as it is: no byte below 0x20, no quote
// and no backslash (the serialiser writes every other byte unchanged). Numbers
// are written as the document's integer insertion writes them.
class PlainEnvelope {
  public:
    PlainEnvelope() = default;
    PlainEnvelope(const PlainEnvelope&) = delete;
    PlainEnvelope& operator=(const PlainEnvelope&) = delete;

    // False when a string needs escaping or the text would not fit.
    bool write(const EnvelopeMembers& members) {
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
        return true;
    }
    // The text without its closing brace, after a successful write.
    std::string_view open() const { return {buffer_, size_}; }
    // The whole text, after a successful write.
    std::string_view close() {
        literal("}");
        return {buffer_, size_};
    }

  private:
    static constexpr std::size_t kCapacity = 1024;
    // Braces, keys, quotes and commas (54 bytes) and three 32-bit numbers
    // (11 bytes each at most), rounded up.
    static constexpr std::size_t kMostBesidesStrings = 96;

    // Eight bytes at a time: none below 0x20, none a quote or a backslash
    // (the "has a zero byte" test on the word and on shifted copies of it).
    static bool standsAsItIs(std::string_view text) {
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
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x20 || byte == '"' || byte == '\\') return false;
        }
        return true;
    }

    template <std::size_t N>
    void literal(const char (&text)[N]) {
        std::memcpy(buffer_ + size_, text, N - 1);
        size_ += N - 1;
    }
    void append(std::string_view text) {
        std::memcpy(buffer_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    template <class T>
    void number(T value) {
        const auto written = std::to_chars(buffer_ + size_, buffer_ + kCapacity, value);
        size_ = std::size_t(written.ptr - buffer_);
    }

    char buffer_[kCapacity];
    std::size_t size_ = 0;
};

void sendEnvelope(qalImCmd& engine, const EnvelopeMembers& members) {
    PlainEnvelope plain;
    if (plain.write(members)) {
        const std::string_view text = plain.close();
        engine._pushOutbound(text.data(), text.size());
        return;
    }
    const JsonUnit envelope = envelopeDocument(members);
    engine._sendJson(&envelope);
}

// An answer for a raw request text failed: the source names the command
// when its "cmd" was read, else it is the text itself.
void reportRawRequestError(const std::optional<std::int32_t>& cmd, const char* text,
                           const char* message) {
    if (!cmd) {
        _notifyError(text, nullptr, message, 1);
        return;
    }
    char source[48] = {};
    qal::sprintf_s(source, sizeof source, "_makeRetMsgAndSend cmd = 0x%X",
                   static_cast<unsigned>(*cmd));
    _notifyError(source, nullptr, message, 1);
}

}  // namespace

void qalImCmd::_makeRetMsg(int result, const JsonUnit* request, const char* label) {
    if (request == nullptr) return;
    sendEnvelope(*this, EnvelopeMembers(*request, label, result, nullptr));
}

void qalImCmd::_makeRetMsgWithReason(int result, const JsonUnit* request, const char* label,
                                     const char* reason) {
    if (request == nullptr) return;
    sendEnvelope(*this, EnvelopeMembers(*request, label, result, reason));
}

void qalImCmd::_makeRetMsgWithParam(int result, const JsonUnit* param, const JsonUnit* request,
                                    const char* label) {
    if (param == nullptr || request == nullptr) return;
    // The envelope is written without "param" and the param's own text goes
    // in before its closing brace: the text of an envelope holding a copy of
    // param, without copying what may be a list of thousands of records. It
    // is written straight into the array that is queued.
    const EnvelopeMembers members(*request, label, result, nullptr);
    ctk::json::TextBuffer text;
    PlainEnvelope plain;
    if (plain.write(members)) {
        text.append(plain.open());
    } else {
        std::string envelope = envelopeDocument(members).toString(false, true, 0);
        envelope.pop_back();  // the closing brace; the envelope always holds "result"
        text.append(envelope);
    }
    text.append(",\"param\":");
    param->appendTo(text, false, 0);
    text.push_back('}');
    const std::size_t length = text.size();
    _pushOutboundOwned(text.release(), length);
}

void qalImCmd::_makeRetMsgAndSend(int result, const char* text) {
    if (text == nullptr) return;
    std::optional<std::int32_t> cmd;
    try {
        ctk::json::JsonInputStream input(text);
        const EnvelopeMembers members(input.unit(), nullptr, result, nullptr);
        cmd = members.rsp();
        sendEnvelope(*this, members);
    } catch (const ctk::json::DecodeException& error) {
        reportRawRequestError(cmd, text, error.msg.c_str());
    } catch (...) {
        reportRawRequestError(cmd, text, "parse json error");
    }
}
