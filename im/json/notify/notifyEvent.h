// Emitting one event: the notification text on the outbound queue, then the
// host callback of its kind.
#pragma once

namespace immessage {
class BaseMessage;
}

// Does nothing for a kind outside 0..53, for a suppressed kind, or while no
// event sink is attached to the receiver; otherwise the sink emits it (see
// EventSink): the text of the kind, then its host callback, on this thread.
void notifyEvent(int kind, const immessage::BaseMessage* message);
