#include "imService/qalImNotify.h"

#include "ctk/json.h"
#include "imService/engineState.h"
#include "immessage/BaseMessage.h"

qalImNotify::~qalImNotify() {
    clearNotificationTarget(this);
}

void qalImNotify::_notifyMessage(int kind, const char* name,
                                 const immessage::BaseMessage* message) {
    if (message == nullptr) return;
    ctk::json::JsonUnit envelope;
    envelope["description"] << (name != nullptr ? name : "");
    envelope["notify"] << static_cast<unsigned>(notifyId(kind));
    envelope["param"] = message->toJson();
    _sendJson(&envelope);
}

void qalImNotify::_notifyHeartbeat(const immessage::BaseMessage* /*message*/) {
    ctk::json::JsonUnit envelope;
    envelope["description"] << "IM_E_EVENT_IM_HEARTBEAT_NOTIFY";
    envelope["notify"] << static_cast<unsigned>(notifyId(0));
    envelope["result"] << 0;
    _sendJson(&envelope);
}
