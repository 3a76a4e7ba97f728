// What a request hears when the batch it came in cannot be kept (the
// batch's commit, or its sync, failed): given to its connection while the
// batch runs (Link::answerIfDropped) and sent only if the batch is dropped,
// in place of what the batch sent. The answer is the request's own
// acknowledgement refused with the error (a chat: its receipt with the
// error as result code), so the client knows to send it again. A login or
// logout changed the session in a way no answer takes back: its connection
// is closed after the answer.
#pragma once

#include <cstdint>
#include <memory>

#include "immessage/BaseMessage.h"
#include "imserver/ErrorCodes.h"
#include "session/Session.h"

namespace imserver {

// The acknowledgement of a request of type refused with error (a login's
// with its refused result); null for a request without one.
std::unique_ptr<immessage::AckMessage> failureAckFor(std::uint32_t type, ErrorCode error);

// request: the parsed request (null when it was refused unparsed).
void answerIfBatchDropped(Session& session, std::uint32_t type, std::uint32_t sequence,
                          const immessage::BaseMessage* request, ErrorCode error);

}  // namespace imserver
