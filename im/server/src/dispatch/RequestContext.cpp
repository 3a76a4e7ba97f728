/*
 * Turns messages into frames, hands them to the sessions' links, and records in outcome how the
 * request ended. frameOf returns an empty string for a message too large for a frame, and the
 * reply and session push paths check for that: a reply is replaced by a short refusal, a push is
 * logged and reported as failed. Pushes to an account go to its sessions here first and then over
 * the bus to other nodes.
 */
#include "dispatch/RequestContext.h"

#include <algorithm>

#include "dispatch/Refusal.h"
#include "immessage/Notifications.h"
#include "immessage/Registry.h"
#include "imserver/ServerLog.h"
#include "imserver/bus/NodeBus.h"
#include "imservice/FrameCodec.h"
#include "limits/StorageQuota.h"

namespace imserver {

std::string frameOf(const immessage::BaseMessage& message, std::uint32_t sequence,
                    std::uint8_t version) {
    // A session with a newer protocol version than this server knows is given the newest format
    // the server has.
    const imservice::FrameFormat format =
        imservice::formatOf(std::min(version, imservice::kProtocolVersion));
    std::string bytes;
    if (!imservice::encodeFrame(message.type(), sequence, message.toJson().toString(false, true, 0),
                                bytes, format)) {
        // Larger than a frame may be: the peer gets nothing rather than a
        // frame it would refuse and close the connection over.
        bytes.clear();
    }
    return bytes;
}

bool pushToSession(Session& session, const immessage::BaseMessage& message, WriteDone done) {
    auto link = session.link.lock();
    std::string bytes = link ? frameOf(message, 0, session.protocolVersion) : std::string();
    // Empty covers both a link that is gone and a frame too large; only the second is logged. In
    // either case done hears false before the return, while true means handed to the link, not yet
    // written.
    if (bytes.empty()) {
        if (link) {
            logEvent(LogLevel::Warn, "push-too-large",
                     {{"type", message.typeName()},
                      {"session", session.id},
                      {"account", session.account}});
        }
        if (done) done(false);
        return false;
    }
    link->sendBytes(std::move(bytes), std::move(done));
    return true;
}

void RequestContext::push(const immessage::BaseMessage& message, WriteDone done) {
    // A failed push with the link still there leaves size as the reason. done was already told
    // false by then, so the notice goes out without it.
    if (pushToSession(session, message, std::move(done)) || session.link.expired()) return;
    outcome.error = ErrorCode::TooLarge;
    immessage::GeneralNotify notice;
    notice.title_ = "refused";
    notice.code_ = code(ErrorCode::TooLarge);
    notice.content_ = std::string(message.typeName()) + " not sent: it would not fit in one frame";
    pushToSession(session, notice);
}

void RequestContext::reply(const immessage::AckMessage& ack) {
    // A refusal sets the outcome from the acknowledgement's own code; a successful one leaves the
    // outcome as it was.
    if (!ack.result_) outcome.error = ErrorCode(ack.errorCode_);
    auto link = session.link.lock();
    if (!link) return;
    std::string bytes = frameOf(ack, sequence_, session.protocolVersion);
    if (bytes.empty()) {
        // A blank acknowledgement of the same type and sequence is small enough to send, so the
        // client gets an answer to its request instead of silence.
        std::unique_ptr<immessage::BaseMessage> blank = immessage::createMessage(ack.type());
        if (auto* refusal = dynamic_cast<immessage::AckMessage*>(blank.get())) {
            refusal->result_ = false;
            refusal->errorCode_ = code(ErrorCode::TooLarge);
            outcome.error = ErrorCode::TooLarge;
            bytes = frameOf(*refusal, sequence_, session.protocolVersion);
        }
    }
    if (!bytes.empty()) link->sendBytes(std::move(bytes));
}

ErrorCode RequestContext::admitStorage(std::int64_t bytes) {
    // Without a quota object nothing is limited and every size is admitted.
    return quota_ != nullptr ? quota_->admit(store, account(), bytes) : ErrorCode::None;
}

// Call this before the handler writes: the catch in RequestRunner::run only answers the Refusal
// and undoes nothing.
void RequestContext::keep(std::int64_t bytes) {
    if (admitStorage(bytes) != ErrorCode::None) {
        throw Refusal(ErrorCode::QuotaExceeded, "the account's storage quota is used up");
    }
}

void RequestContext::refuseUnanswered(std::uint32_t type, ErrorCode error, const std::string& why) {
    outcome.error = error;
    immessage::GeneralNotify notice;
    notice.title_ = "refused";
    notice.code_ = code(error);
    // Created only for its type name; an unknown type is called "the request" in the text.
    std::unique_ptr<immessage::BaseMessage> refused = immessage::createMessage(type);
    notice.content_ =
        std::string(refused ? refused->typeName() : "the request") + " refused: " + why;
    push(notice);
}

void RequestContext::reply(immessage::AckMessage& ack, ErrorCode error) {
    // Derives both fields from error so that they cannot disagree; the other overload then records
    // the outcome and sends.
    ack.result_ = error == ErrorCode::None;
    ack.errorCode_ = code(error);
    reply(ack);
}

// The result counts sessions on this node only: with two here and one on another node it is 2.
int RequestContext::pushTo(const std::string& target, const immessage::BaseMessage& message,
                           std::int64_t chatMessageId) {
    int reached = 0;
    for (const auto& other : sessions.sessionsOf(target)) {
        pushToSession(*other, message);
        ++reached;
    }
    pushToOtherNodes(target, message, chatMessageId);
    return reached;
}

void RequestContext::pushToOtherNodes(const std::string& target,
                                      const immessage::BaseMessage& message,
                                      std::int64_t chatMessageId) {
    NodeBus* bus = sessions.bus();
    if (bus == nullptr) return;
    bus->push(target, frameOf(message, 0), chatMessageId);
}

int RequestContext::pushToOwnOthers(const immessage::BaseMessage& message) {
    int reached = 0;
    for (const auto& other : sessions.sessionsOf(session.account)) {
        // Compared by address, as every session in this loop has the same account. With three
        // sessions here, two are pushed to and the result is 2.
        if (other.get() == &session) continue;
        pushToSession(*other, message);
        ++reached;
    }
    pushToOtherNodes(session.account, message);
    return reached;
}

}  // namespace imserver
