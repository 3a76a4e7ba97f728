/*
 * Turns service events into JSON notifications on the outbound queue and, for some kinds, into a
 * direct call of a host callback. emitEvent is the entry: chat kinds go to _notifyChats, which
 * filters out chats already handed over and records the position of what it queues; other kinds
 * are queued first and then reach their callback, if one is registered. The receipts and the
 * atomic callback pointers are the shared state.
 */
#include "imService/qalImNotify.h"

#include <unordered_set>
#include <vector>

#include "ctk/json.h"
#include "immessage/BaseMessage.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "notify/eventTable.h"

namespace {

// Callers keep the result in a local, so the null test and the call use the same pointer even if
// the host registers another one in between.
template <class Callback>
Callback loaded(const std::atomic<Callback>& callback) {
    return callback.load(std::memory_order_acquire);
}

}  // namespace

void qalImNotify::_notifyMessage(int kind, const char* name,
                                 const immessage::BaseMessage& message) {
    ctk::json::JsonUnit envelope;
    envelope["description"] << name;
    // Kinds 0..53 lie below the lowest set bit of the base, so the or acts as an addition: kind 35
    // gives 0x28023, or 163875.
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

void qalImNotify::_notifyChats(int kind, const immessage::BaseMessage& message) {
    std::vector<const immessage::ChatInfo*> chats;
    // Stays false for a single chat message, which has no such flag.
    bool last = false;
    if (const auto* one = dynamic_cast<const immessage::ChatMessageNotify*>(&message)) {
        chats.push_back(&one->chatInfo_);
    } else if (const auto* list = dynamic_cast<const immessage::ChatListNotify*>(&message)) {
        for (const auto& chat : list->chatList_) chats.push_back(&chat);
        last = list->isLast_;
    } else if (const auto* again = dynamic_cast<const immessage::ChatResendNotify*>(&message)) {
        for (const auto& chat : again->chatList_) chats.push_back(&chat);
        last = again->isLast_;
    }
    // Chats without a server id are not the server's to send again.
    std::vector<std::int64_t> ids;
    for (const auto* chat : chats) {
        if (chat->serverChatID_ != 0) ids.push_back(chat->serverChatID_);
    }
    std::vector<std::int64_t> fresh = receipts_.unseen(ids);
    const std::unordered_set<std::int64_t> keep(fresh.begin(), fresh.end());
    std::vector<const immessage::ChatInfo*> kept;
    for (const auto* chat : chats) {
        // Chats with id 0 cannot be recognised as repeats, so they are kept. With ids 7, 0 and 9,
        // of which only 9 is fresh, kept holds the chats 0 and 9.
        if (chat->serverChatID_ == 0 || keep.contains(chat->serverChatID_)) kept.push_back(chat);
    }
    // The first test lets a list that arrived empty through, so it is still notified.
    if (!chats.empty() && kept.empty()) return;  // every one handed over already
    ctk::json::JsonUnit envelope;
    envelope["description"] << eventName(kind);
    envelope["notify"] << static_cast<unsigned>(notifyId(kind));
    if (kept.size() == chats.size()) {
        // A chat list sent again reads as the chat list it stands for.
        envelope["param"] = message.toJson();
    } else {
        // Reached only for a list that lost some of its chats; the rebuilt one carries over the
        // last flag of the original.
        immessage::ChatListNotify list;
        list.isLast_ = last;
        for (const auto* chat : kept) list.chatList_.push_back(*chat);
        envelope["param"] = list.toJson();
    }
    std::vector<std::int64_t> takenAlready;
    (void)_sendJsonPlaced(envelope, [&](std::uint32_t position) {
        takenAlready = receipts_.handed(position, fresh, queues().outboundTaken());
    });
    ChatReceipts::send(std::move(takenAlready));
}

void qalImNotify::emitEvent(int kind, const immessage::BaseMessage& message) {
    if (kind == kChatEventKind || kind == kChatListEventKind) {
        _notifyChats(kind, message);
        return;
    }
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
            // The cast gives null when the message's type does not fit its kind; the callback is
            // then skipped, though the notification is already queued.
            const auto* notify = dynamic_cast<const immessage::MultiDeviceNotify*>(&message);
            auto callback = loaded(multiDeviceOptCallback_);
            // The third member (reserved_) is not passed.
            if (notify != nullptr && callback != nullptr) {
                // The strings point into the message, so the host must copy what it wants to keep
                // beyond the callback.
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
