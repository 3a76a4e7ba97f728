/*
 * Prepares what a client hears if the batch its request ran in is dropped. failureAckFor builds
 * the request's own acknowledgement marked as failed, and answerIfBatchDropped chooses between
 * that and a chat receipt, then hands the link a callback that makes the frame. The callbacks
 * capture copies, so they hold no reference to the session or the request.
 */
#include "core/FailureAnswers.h"

#include "dispatch/RequestContext.h"
#include "dispatch/Router.h"
#include "immessage/MessageTypes.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"

namespace imserver {

std::unique_ptr<immessage::AckMessage> failureAckFor(std::uint32_t type, ErrorCode error) {
    std::unique_ptr<immessage::AckMessage> ack = makeAckFor(type);
    if (!ack) return nullptr;
    ack->result_ = false;
    ack->errorCode_ = code(error);
    if (auto* login = dynamic_cast<immessage::LoginAck*>(ack.get())) {
        login->loginResult_ = kLoginRefused;
        login->errorSource_ = "imserver";
        login->errorText_ = "the server could not keep the login, try again later";
        login->retryAfter_ = 1;
    }
    return ack;
}

void answerIfBatchDropped(Session& session, std::uint32_t type, std::uint32_t sequence,
                          const immessage::BaseMessage* request, ErrorCode error) {
    namespace msgtype = immessage::msgtype;
    auto link = session.link.lock();
    if (!link) return;
    if (type == msgtype::LoginArg || type == msgtype::LogoutArg) link->closeIfDropped();
    std::uint8_t version = session.protocolVersion;
    if (type == msgtype::SendIMArg) {
        const auto* chat = dynamic_cast<const immessage::SendIMArg*>(request);
        if (chat == nullptr) return;
        immessage::MessageSendAckNotify receipt;
        receipt.chatType_ = chat->chatType_;
        receipt.target_ = chat->target_;
        receipt.groupID_ = chat->groupID_;
        receipt.localMsgID_ = chat->localMsgID_;
        receipt.clientChatID_ = chat->clientChatID_;
        receipt.resultCode_ = code(error);
        // The receipt goes out with sequence 0, like a push; the ids copied from the chat are what
        // tie it to the message.
        link->answerIfDropped(
            [receipt = std::move(receipt), version] { return frameOf(receipt, 0, version); });
        return;
    }
    if (!makeAckFor(type)) return;  // a request without an answer
    // The dereference relies on the check above: failureAckFor returns null only when makeAckFor
    // does.
    link->answerIfDropped([type, sequence, version, error] {
        return frameOf(*failureAckFor(type, error), sequence, version);
    });
}

}  // namespace imserver
