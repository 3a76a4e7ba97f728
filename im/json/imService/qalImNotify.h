// Middle layer of the engine: the host's callbacks and the notification
// envelopes that service events become.
#pragma once

#include <atomic>
#include <cstdint>

#include "imService/chatReceipts.h"
#include "imService/imService.h"
#include "notify/EventSink.h"
#include "qal_im_json.h"

namespace immessage {
class BaseMessage;
}

class qalImNotify : public imService, public EventSink {
  public:
    // Event kinds are 0..53; their notify number is the kind or'ed with this.
    static constexpr std::uint32_t kNotifyBase = 0x28000;

    qalImNotify() { queues().setTakeListener(&receipts_); }
    ~qalImNotify() override { queues().setTakeListener(nullptr); }

    std::uint32_t notifyId(int kind) const override {
        return static_cast<std::uint32_t>(kind) | kNotifyBase;
    }

    // {"description": name, "notify": notifyId(kind), "param": message's JSON}.
    void _notifyMessage(int kind, const char* name, const immessage::BaseMessage& message);
    // {"description": "IM_E_EVENT_IM_HEARTBEAT_NOTIFY", "notify": 163840,
    // "result": 0}: the heartbeat reply's text carries nothing of the reply.
    void _notifyHeartbeat();

    // Kind 0 queues the heartbeat notification, every other kind
    // _notifyMessage with the kind's name; then the callback of kinds 0, 2, 3
    // (no arguments) and 4, 5 and 47 (the message's members). Chats (kinds
    // 35 and 36) go through _notifyChats.
    void emitEvent(int kind, const immessage::BaseMessage& message) override;
    // A chat message (type 104) or a list of them (138, or 1581 sent again):
    // the notification of kind without the chats handed to the host before,
    // none when all were; what is queued is receipted once taken
    // (chatReceipts.h).
    void _notifyChats(int kind, const immessage::BaseMessage& message);

    // The host callbacks. Registration may race with events on service
    // threads; an event then sees either the old or the new pointer.
    std::atomic<ImKickOutCallback> kickOutCallback_{nullptr};
    std::atomic<ImHeartBeatCallback> heartBeatCallback_{nullptr};
    std::atomic<ImLogoutCallback> logoutCallback_{nullptr};
    std::atomic<ImTlsConnectCallback> tlsConnectCallback_{nullptr};
    std::atomic<ImMultiDeviceOptCallback> multiDeviceOptCallback_{nullptr};
    std::atomic<ImGeneralNotifyCallback> generalNotifyCallback_{nullptr};

  private:
    ChatReceipts receipts_;
};
