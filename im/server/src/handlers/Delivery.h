// Delivery of chat messages kept for a user while none of its sessions was
// online: at login they go out in batches, oldest first.
#pragma once

#include "dispatch/RequestContext.h"

namespace imserver {

// Sends the messages not yet delivered to the context's account to its
// session, as chat lists (type 138), and marks them delivered.
void deliverPending(RequestContext& context);

}  // namespace imserver
