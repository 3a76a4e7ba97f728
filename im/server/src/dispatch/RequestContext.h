// What a request handler works with: the store, the sessions, the
// configuration, the session the request came on, and ways to answer it and
// to push messages to other sessions.
#pragma once

#include <cstdint>
#include <string>

#include "immessage/BaseMessage.h"
#include "imserver/ErrorCodes.h"
#include "imserver/ServerConfig.h"
#include "imserver/store/Store.h"
#include "session/SessionRegistry.h"

namespace imserver {

// The bytes of one frame carrying message in protocol version (1 or 2:
// a long text compressed); sequence 0 for pushes. Empty when the message
// does not fit: a body over the frame limit, or in version 2 a text that
// is over the decoded limit or does not compress into a frame.
std::string frameOf(const immessage::BaseMessage& message, std::uint32_t sequence,
                    std::uint8_t version = 1);

// Sends message to one session (a push, sequence 0); done (when given)
// hears whether its frame was written. A message too large for a frame is
// not sent (done hears false, and the result is false).
bool pushToSession(Session& session, const immessage::BaseMessage& message,
                   WriteDone done = nullptr);

class StorageQuota;

class RequestContext {
  public:
    // A client's request counts what it stores against quota; without one
    // (the server's own work, an administrator's) nothing is counted.
    RequestContext(Store& store, SessionRegistry& sessions, const ServerConfig& config,
                   StorageQuota& quota, Session& session, std::uint32_t sequence)
        : store(store),
          sessions(sessions),
          config(config),
          session(session),
          quota_(&quota),
          sequence_(sequence) {}
    RequestContext(Store& store, SessionRegistry& sessions, const ServerConfig& config,
                   Session& session, std::uint32_t sequence)
        : store(store), sessions(sessions), config(config), session(session), sequence_(sequence) {}

    Store& store;
    SessionRegistry& sessions;
    const ServerConfig& config;
    Session& session;

    // What the request came to, for the server's metrics: the error its
    // answer (or a chat's receipt) carried, None for success or no answer;
    // and the chat messages it handed to recipients' connections.
    struct Outcome {
        ErrorCode error = ErrorCode::None;
        std::uint64_t chatsPushed = 0;
    };
    Outcome outcome;

    const std::string& account() const { return session.account; }
    std::uint32_t sequence() const { return sequence_; }

    // Answers the request with its acknowledgement (the request's sequence),
    // in the session's protocol version. An answer too large for a frame is
    // replaced by an empty one refused with TooLarge.
    void reply(const immessage::AckMessage& ack);
    // Answers with result_ and errorCode_ set from error.
    void reply(immessage::AckMessage& ack, ErrorCode error);
    // Counts bytes that the request is about to store for its account:
    // None, or QuotaExceeded (nothing counted) when the account's storage
    // quota cannot take them. keep() throws Refusal instead. Called before
    // anything of the request is written.
    ErrorCode admitStorage(std::int64_t bytes);
    void keep(std::int64_t bytes);
    // Tells the session that its request of type, which has no answer of
    // its own, was refused: a general notice (type 109) with the code.
    void refuseUnanswered(std::uint32_t type, ErrorCode error, const std::string& why);
    // Pushes to this session. A push too large for a frame (an answer that
    // travels as a push) is refused with TooLarge in a general notice.
    void push(const immessage::BaseMessage& message, WriteDone done = nullptr);
    // Pushes to every logged-in session of account, here and (with a bus)
    // on other nodes; the number of sessions reached here. A chat message
    // passes its server id: a node that reaches a session marks it
    // delivered to account.
    int pushTo(const std::string& account, const immessage::BaseMessage& message,
               std::int64_t chatMessageId = 0);
    // Pushes to the other sessions of this session's account (on every node).
    int pushToOwnOthers(const immessage::BaseMessage& message);
    // Pushes to account's sessions on the other nodes only.
    void pushToOtherNodes(const std::string& account, const immessage::BaseMessage& message,
                          std::int64_t chatMessageId = 0);

  private:
    StorageQuota* quota_ = nullptr;
    std::uint32_t sequence_;
};

}  // namespace imserver
