#include "notify/notifyEvent.h"

#include <atomic>

#include "imService/engineState.h"
#include "imService/qalImNotify.h"
#include "immessage/Notifications.h"
#include "notify/eventTable.h"

namespace {

template <class Callback>
Callback loaded(const std::atomic<Callback>& callback) {
    return callback.load(std::memory_order_acquire);
}

void callHostCallback(qalImNotify& target, int kind, const immessage::BaseMessage* message) {
    switch (kind) {
        case kHeartbeatEventKind:
            if (auto callback = loaded(target.heartBeatCallback_)) callback();
            break;
        case kLogoutEventKind:
            if (auto callback = loaded(target.logoutCallback_)) callback();
            break;
        case kKickOutEventKind:
            if (auto callback = loaded(target.kickOutCallback_)) callback();
            break;
        case kMultiDeviceEventKind: {
            const auto* notify = dynamic_cast<const immessage::MultiDeviceNotify*>(message);
            auto callback = loaded(target.multiDeviceOptCallback_);
            // The third member (reserved_) is not passed.
            if (notify != nullptr && callback != nullptr) {
                callback(notify->account_.c_str(), notify->deviceType_, notify->opType_,
                         notify->status_, notify->code_, notify->desc_.c_str());
            }
            break;
        }
        case kGeneralNotifyEventKind: {
            const auto* notify = dynamic_cast<const immessage::GeneralNotify*>(message);
            auto callback = loaded(target.generalNotifyCallback_);
            if (notify != nullptr && callback != nullptr) {
                callback(notify->title_.c_str(), notify->code_, notify->content_.c_str());
            }
            break;
        }
        case kTlsStateEventKind: {
            const auto* notify = dynamic_cast<const immessage::TlsStateNotify*>(message);
            auto callback = loaded(target.tlsConnectCallback_);
            if (notify != nullptr && callback != nullptr) callback(int{notify->state_});
            break;
        }
        default:
            break;
    }
}

}  // namespace

void notifyEvent(int kind, const immessage::BaseMessage* message) {
    if (kind < 0 || kind >= kEventKindCount) return;
    qalImNotify* target = notificationTarget();
    if (target == nullptr) return;
    if (isSuppressedEvent(kind)) return;
    if (kind == kHeartbeatEventKind) {
        target->_notifyHeartbeat(message);
    } else {
        target->_notifyMessage(kind, eventName(kind), message);
    }
    callHostCallback(*target, kind, message);
}
