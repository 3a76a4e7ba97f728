// The response builders: the envelope's members read from the request, its
// text written (envelopeText.h) and queued.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctk/json.h"
#include "imService/envelopeText.h"
#include "imService/errorReport.h"
#include "imService/imService.h"
#include "platform/safeString.h"

namespace {

using ctk::json::JsonUnit;

void sendEnvelope(imService& engine, const EnvelopeMembers& members) {
    PlainEnvelope plain;
    if (plain.write(members)) {
        const std::string_view text = plain.close();
        engine._pushOutbound(text.data(), text.size());
        return;
    }
    engine._sendJson(envelopeDocument(members));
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

// The builders take the request by reference: a handler always has one (the
// direct interface runs the engine's operations, never a handler).
void imService::_makeRetMsg(int result, const JsonUnit& request, const char* label,
                            const ServerRefusal* refusal) {
    sendEnvelope(*this, EnvelopeMembers(request, label, result, nullptr, refusal));
}

void imService::_makeRetMsgWithReason(int result, const JsonUnit& request, const char* label,
                                      const char* reason) {
    sendEnvelope(*this, EnvelopeMembers(request, label, result, reason));
}

void imService::_makeRetMsgWithParam(int result, const JsonUnit& param, const JsonUnit& request,
                                     const char* label, const ServerRefusal* refusal) {
    // The envelope is written without "param" and the param's own text goes
    // in before its closing brace: the text of an envelope holding a copy of
    // param, without copying what may be a list of thousands of records. It
    // is written straight into the array that is queued.
    const EnvelopeMembers members(request, label, result, nullptr, refusal);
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
    param.appendTo(text, false, 0);
    text.push_back('}');
    const std::size_t length = text.size();
    _pushOutboundOwned(text.release(), length);
}

// text is a request taken from the inbound queue (never null).
void imService::_makeRetMsgAndSend(int result, const char* text) {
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
