// When a chat message counts as delivered to an account: the one rule for
// every way a chat reaches a session (pushed as it is sent, in the batches
// of a login, pushed from another node).
//
// A chat is delivered once one of the account's sessions has it. A session
// of protocol version 3 has it once its receipt (ChatReceiptNotify) named
// it: its library sends one once the host took the chat's text. An older
// session has it once the frame was written to its connection, until a
// close shows that the peer never acknowledged those bytes. A chat that no
// session has stays undelivered and goes out again at the account's next
// login (at least once: a written frame taken back after another session's
// receipt is sent again). While a frame carrying a chat not marked yet is
// queued and not written, the chat is in flight (ChatsInFlight), so another
// way to the same sessions leaves it out. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imserver/store/Store.h"
#include "net/Link.h"
#include "session/ChatsInFlight.h"
#include "session/Session.h"

namespace imserver {

// Whether a frame written to session counts as delivery (an older client,
// which sends no receipts).
bool takesWritesAsDelivery(const Session& session);
// Whether a chat for these sessions may be stored as delivered at once: one
// of them takes a write as delivery (handOut() takes the mark back when no
// write gets out).
bool deliveredOnWrite(const std::vector<std::shared_ptr<Session>>& sessions);

// The frame that carries the chats to one session; empty: not sent to it.
using FrameFor = std::function<std::string(const Session&)>;

// Hands chats ids of account to sessions, each its frame, and marks them by
// the rule above; ids already in flight here are left out (when all are,
// nothing is sent). markedAtStore: the store has them marked delivered
// already (see deliveredOnWrite). afterWrite, when given, hears how the
// write to the first session came out (the login batches go on with it).
void handOut(Store& store, ChatsInFlight& inFlight, const std::string& account,
             std::vector<std::int64_t> ids, const std::vector<std::shared_ptr<Session>>& sessions,
             const FrameFor& frameFor, bool markedAtStore, WriteDone afterWrite = nullptr);

// A session of account receipted ids: they are delivered.
void takeReceipt(Store& store, const std::string& account, const std::vector<std::int64_t>& ids);

}  // namespace imserver
