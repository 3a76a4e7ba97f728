#include "imService/qalImNotify.h"

#include "ctk/json.h"
#include "immessage/BaseMessage.h"
#include "immessage/Notifications.h"
#include "notify/eventTable.h"

namespace {

template <class Callback>
Callback loaded(const std::atomic<Callback>& callback) {
    return callback.load(std::memory_order_acquire);
}

}  // namespace

void qalImNotify::_notifyMessage(int kind, const char* name,
                                 const immessage::BaseMessage& message) {
    ctk::json::JsonUnit envelope;
    envelope["description"] << name;
    envelope["notify"] << static_cast<unsigned>(notifyId(kind));
    envelope["param"] = message.toJson();
    _sendJson(envelope);
}

void qalImNotify::_notifyHeartbeat() {
    ctk::json::JsonUnit envelope;
    envelope["description"] << "IM_E_EVENT_IM_HEARTBEAT_NOTIFY";
    envelope["notify"] << static_cast<unsigned>(notifyId(0));
    envelope["result"] << 0;
    _sendJson(envelope);
}

void qalImNotify::emitEvent(int kind, const immessage::BaseMessage& message) {
    if (kind == kHeartbeatEventKind) {
        _notifyHeartbeat();
    } else {
        _notifyMessage(kind, eventName(kind), message);
    }
    switch (kind) {
        case kHeartbeatEventKind:
            if (auto callback = loaded(heartBeatCallback_)) callback();
            break;
        case kLogoutEventKind:
            if (auto callback = loaded(logoutCallback_)) callback();
            break;
        case kKickOutEventKind:
            if (auto callback = loaded(kickOutCallback_)) callback();
            break;
        case kMultiDeviceEventKind: {
            const auto* notify = dynamic_cast<const immessage::MultiDeviceNotify*>(&message);
            auto callback = loaded(multiDeviceOptCallback_);
            // The third member (reserved_) is not passed.
            if (notify != nullptr && callback != nullptr) {
                callback(notify->account_.c_str(), notify->deviceType_, notify->opType_,
                         notify->status_, notify->code_, notify->desc_.c_str());
            }
            break;
        }
        case kGeneralNotifyEventKind: {
            const auto* notify = dynamic_cast<const immessage::GeneralNotify*>(&message);
            auto callback = loaded(generalNotifyCallback_);
            if (notify != nullptr && callback != nullptr) {
                callback(notify->title_.c_str(), notify->code_, notify->content_.c_str());
            }
            break;
        }
        case kTlsStateEventKind: {
            const auto* notify = dynamic_cast<const immessage::TlsStateNotify*>(&message);
            auto callback = loaded(tlsConnectCallback_);
            if (notify != nullptr && callback != nullptr) callback(int{notify->state_});
            break;
        }
        default:
            break;
    }
}
