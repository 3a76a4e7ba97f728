/*
 * Filters events by kind before handing them to the receiver's current sink.
 */
#include "notify/notifyEvent.h"

#include "notify/MessageDispatch.h"
#include "notify/eventTable.h"

void notifyEvent(int kind, const immessage::BaseMessage* message) {
    // Must come first: isSuppressedEvent answers false outside the range.
    if (kind < 0 || kind >= kEventKindCount) return;
    if (isSuppressedEvent(kind)) return;
    messageDispatch().target().deliver(kind, message);
}
