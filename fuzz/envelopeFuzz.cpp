// Fuzz target: the response envelope's two writers give the same text.
//
// Input: a request text, then optionally a zero byte and the envelope's other
// members (see ByteSource): a result, a flag and a label, a flag and a
// reason, a flag and the server's refusal (error code, wait). Whatever envelope the members make,
// the plain writer's text (when it takes the envelope) must be exactly the serialised document's,
// both whole and opened for a "param" behind it; it must take every envelope whose strings need no
// escape and that fits its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ByteSource.h"
#include "ctk/json.h"
#include "imService/envelopeText.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view plain, const std::string& general) {
    std::fprintf(stderr, "envelope fuzz: %s\nplain:   %.*s\ngeneral: %s\n", what, int(plain.size()),
                 plain.data(), general.c_str());
    std::abort();
}

bool needsNoEscape(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '"' || byte == '\\') return false;
    }
    return true;
}

// Room the plain writer keeps for its strings (its buffer less what the
// keys, punctuation and numbers may take).
constexpr std::size_t kPlainRoom = 1024 - 160;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textLength = end == nullptr ? size : std::size_t(end - data);
    qalfuzz::ByteSource rest = end == nullptr ? qalfuzz::ByteSource()
                                              : qalfuzz::ByteSource(end + 1, size - textLength - 1);
    const int result = rest.integer<std::int32_t>();
    const bool hasLabel = rest.flag();
    const std::string label = rest.text(255);
    const bool hasReason = rest.flag();
    const std::string reason = rest.text(255);
    const bool hasRefusal = rest.flag();
    ServerRefusal refusal;
    refusal.errorCode = rest.integer<std::int32_t>();
    refusal.retryAfter = rest.integer<std::int32_t>();

    ctk::json::JsonUnit request;
    try {
        request = ctk::json::JsonInputStream(
                      std::string_view(reinterpret_cast<const char*>(data), textLength))
                      .unit();
    } catch (const ctk::json::DecodeException&) {
        return 0;
    }
    const EnvelopeMembers members(request, hasLabel ? label.c_str() : nullptr, result,
                                  hasReason ? reason.c_str() : nullptr,
                                  hasRefusal ? &refusal : nullptr);
    const std::string general = envelopeDocument(members).toString(false, true, 0);

    const std::string_view reasonText = hasReason ? std::string_view(reason.c_str()) : "";
    const bool plainWanted = needsNoEscape(members.description()) && needsNoEscape(reasonText) &&
                             members.description().size() + reasonText.size() <= kPlainRoom;
    PlainEnvelope whole;
    const bool wrote = whole.write(members);
    if (wrote != plainWanted)
        fail(wrote ? "written though it needs escaping" : "refused", "", general);
    if (!wrote) return 0;
    if (whole.open() != std::string_view(general).substr(0, general.size() - 1))
        fail("open text differs", whole.open(), general);
    const std::string_view text = whole.close();
    if (text != general) fail("texts differ", text, general);
    return 0;
}
