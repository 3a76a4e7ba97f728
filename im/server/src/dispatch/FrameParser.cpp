#include "dispatch/FrameParser.h"

#include "ctk/json.h"
#include "ctk/wipe.h"
#include "immessage/MessageTypes.h"
#include "immessage/Registry.h"
#include "util/Utf8.h"

namespace imserver {

void parseInbound(InboundFrame& inbound) {
    inbound.message = immessage::createMessage(inbound.frame.type);
    if (inbound.message == nullptr) {
        inbound.error = "unknown message type";
        return;
    }
    // Texts are UTF-8. A chat message hears of it in its send receipt (its
    // handler checks its texts); requests with an answer are refused;
    // anything else is dropped.
    if (inbound.frame.type != immessage::msgtype::SendIMArg && !isValidUtf8(inbound.frame.body)) {
        inbound.error = "text that is not UTF-8";
        inbound.refusal = ErrorCode::InvalidText;
        inbound.message.reset();
        return;
    }
    // A login's password or token lives on only in the parsed message,
    // which wipes it when destroyed: the frame's body and the parsed
    // document are wiped here.
    bool secret = inbound.message->carriesSecrets();
    try {
        ctk::json::JsonInputStream body(inbound.frame.body.c_str(), inbound.frame.body.size());
        if (secret) body.unit().wipeOnRelease();
        inbound.message->readJson(body.unit());
    } catch (const ctk::json::Exception& error) {
        inbound.error = error.msg;
        inbound.refusal = ErrorCode::InvalidRequest;
        inbound.message.reset();
    }
    if (secret) ctk::wipeString(inbound.frame.body);
}

}  // namespace imserver
