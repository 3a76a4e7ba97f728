// The text of a response envelope: {"description", "rsp", "sno", "result",
// then "reason" or "param"}, inserted in that order. With the response
// detail on (ImSetResponseDetail), the response to a request the server
// refused has "error_code" and, when the server gave a wait, "retry_after"
// after "result" and "reason", before "param".
//
// The members are read from the request once (EnvelopeMembers). An envelope
// whose strings all stand in JSON as they are, which is nearly every one, is
// written straight into a buffer on the stack (PlainEnvelope); the others are
// built as a document and serialised (envelopeDocument), which escapes what
// needs it. Both give the same text for the same members; the envelope fuzz
// target compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctk/json.h"

// What the server's acknowledgement said when it refused a request.
struct ServerRefusal {
    std::int32_t errorCode = 0;
    std::int32_t retryAfter = 0;  // seconds; 0: no "retry_after"
};

// What the envelope of one response holds.
class EnvelopeMembers {
  public:
    // label may be null: then "description" comes only from the request.
    // refusal null: no "error_code" or "retry_after".
    EnvelopeMembers(const ctk::json::JsonUnit& request, const char* label, int result,
                    const char* reason, const ServerRefusal* refusal = nullptr);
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
    // Empty: no "error_code" and no "retry_after".
    const std::optional<ServerRefusal>& refusal() const { return refusal_; }

  private:
    void readDescription(const ctk::json::JsonUnit& member);

    std::string_view description_;
    std::string serialised_;
    std::optional<std::int32_t> rsp_;
    std::optional<std::uint32_t> sno_;
    int result_;
    const char* reason_;
    std::optional<ServerRefusal> refusal_;
};

// The envelope as a document, for the serialiser.
ctk::json::JsonUnit envelopeDocument(const EnvelopeMembers& members);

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
    bool write(const EnvelopeMembers& members);
    // The text without its closing brace, after a successful write.
    std::string_view open() const { return {buffer_, size_}; }
    // The whole text, after a successful write.
    std::string_view close();

  private:
    static constexpr std::size_t kCapacity = 1024;
    // Braces, keys, quotes and commas (83 bytes) and five 32-bit numbers
    // (11 bytes each at most), rounded up.
    static constexpr std::size_t kMostBesidesStrings = 160;

    static bool standsAsItIs(std::string_view text);
    template <std::size_t N>
    void literal(const char (&text)[N]);
    void append(std::string_view text);
    template <class T>
    void number(T value);

    char buffer_[kCapacity];
    std::size_t size_ = 0;
};
