#include "dispatch/FrameParser.h"

#include "ctk/json.h"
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
    try {
        ctk::json::JsonInputStream body(inbound.frame.body.c_str(), inbound.frame.body.size());
        inbound.message->readJson(body.unit());
    } catch (const ctk::json::Exception& error) {
        inbound.error = error.msg;
        inbound.refusal = ErrorCode::InvalidRequest;
        inbound.message.reset();
    }
}

}  // namespace imserver
