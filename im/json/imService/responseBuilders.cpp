// The response envelope: {"description", "rsp", "sno", "result", then
// "reason" or "param"}, inserted in that order.
#include <cstdint>
#include <string>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/errorReport.h"
#include "imService/qalImCmd.h"
#include "platform/safeString.h"

namespace {

using ctk::json::JsonUnit;

// "description" from the request when non-empty, else label (when given).
void writeDescription(JsonUnit& envelope, const JsonUnit& request, const char* label) {
    std::string description;
    request.find("description") >> description;
    if (!description.empty()) {
        envelope["description"] << description;
    } else if (label != nullptr) {
        envelope["description"] << label;
    }
}

// "rsp" (the request's "cmd", signed 32-bit, not cut to 16 bits) and "sno"
// (unsigned 32-bit), each only when the request member is a number; then
// "result". Returns whether "cmd" was a number, and its value in cmd.
bool writeRspSnoResult(JsonUnit& envelope, const JsonUnit& request, int result, std::int32_t& cmd) {
    const bool hasCmd = readNumber(request.find("cmd"), cmd);
    if (hasCmd) envelope["rsp"] << int{cmd};
    std::uint32_t sno = 0;
    if (readNumber(request.find("sno"), sno)) envelope["sno"] << unsigned{sno};
    envelope["result"] << result;
    return hasCmd;
}

// An answer for a raw request text failed: the source names the command
// when its "cmd" was read, else it is the text itself.
void reportRawRequestError(bool hasCmd, std::int32_t cmd, const char* text, const char* message) {
    if (!hasCmd) {
        _notifyError(text, nullptr, message, 1);
        return;
    }
    char source[48] = {};
    qal::sprintf_s(source, sizeof source, "_makeRetMsgAndSend cmd = 0x%X",
                   static_cast<unsigned>(cmd));
    _notifyError(source, nullptr, message, 1);
}

JsonUnit envelopeFor(int result, const JsonUnit& request, const char* label) {
    JsonUnit envelope;
    writeDescription(envelope, request, label);
    std::int32_t cmd = 0;
    writeRspSnoResult(envelope, request, result, cmd);
    return envelope;
}

}  // namespace

void qalImCmd::_makeRetMsg(int result, const JsonUnit* request, const char* label) {
    if (request == nullptr) return;
    JsonUnit envelope = envelopeFor(result, *request, label);
    _sendJson(&envelope);
}

void qalImCmd::_makeRetMsgWithReason(int result, const JsonUnit* request, const char* label,
                                     const char* reason) {
    if (request == nullptr) return;
    JsonUnit envelope = envelopeFor(result, *request, label);
    if (reason != nullptr) envelope["reason"] << reason;
    _sendJson(&envelope);
}

void qalImCmd::_makeRetMsgWithParam(int result, const JsonUnit* param, const JsonUnit* request,
                                    const char* label) {
    if (param == nullptr || request == nullptr) return;
    // The envelope is written without "param" and the param's own text goes
    // in before its closing brace: the text of an envelope holding a copy of
    // param, without copying what may be a list of thousands of records.
    const JsonUnit envelope = envelopeFor(result, *request, label);
    std::string text = envelope.toString(false, true, 0);
    text.pop_back();  // the closing brace; the envelope always holds "result"
    text.append(",\"param\":");
    param->appendTo(text, false, 0);
    text.push_back('}');
    _pushOutbound(text.c_str(), text.size());
}

void qalImCmd::_makeRetMsgAndSend(int result, const char* text) {
    if (text == nullptr) return;
    std::int32_t cmd = 0;
    bool hasCmd = false;
    try {
        ctk::json::JsonInputStream input(text);
        const JsonUnit& request = input.unit();
        JsonUnit envelope;
        writeDescription(envelope, request, nullptr);
        hasCmd = writeRspSnoResult(envelope, request, result, cmd);
        _sendJson(&envelope);
    } catch (const ctk::json::DecodeException& error) {
        reportRawRequestError(hasCmd, cmd, text, error.msg.c_str());
    } catch (...) {
        reportRawRequestError(hasCmd, cmd, text, "parse json error");
    }
}
