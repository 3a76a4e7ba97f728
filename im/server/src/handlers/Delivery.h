// Delivery of chat messages kept for a user while none of its sessions was
// online: at login they go out in batches, oldest first.
#pragma once

#include <cstddef>

#include "dispatch/RequestContext.h"

namespace imserver {

// Room in a frame for what wraps the chat records of one batch or answer.
inline constexpr std::size_t kBatchOverhead = 64 * 1024;

// Sends the messages not yet delivered to the context's account to its
// session as chat lists (type 138) of at most 100 messages and less than a
// frame's bytes. Each batch is marked delivered once its frame was written,
// and the next one is read from the store and queued only then, so a long
// backlog never sits in memory or in the send queue at once.
void deliverPending(RequestContext& context);

}  // namespace imserver
