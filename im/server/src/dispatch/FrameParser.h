// What the I/O threads do with each frame cut from a connection before the
// core thread sees it: the message is created from its type and read from
// its JSON body. Touches no shared state, so any number of I/O threads run
// it at once.
#pragma once

#include "net/NetworkServer.h"

namespace imserver {

// Fills in inbound.message; or, for an unknown type or a body that cannot be
// read, leaves it null with inbound.error (and, for a known type that is
// answered, inbound.refusal) set.
void parseInbound(InboundFrame& inbound);

}  // namespace imserver
