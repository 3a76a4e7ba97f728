// Emitting one event: the notification text on the outbound queue, then the
// host callback of its kind.
#pragma once

namespace immessage {
class BaseMessage;
}

// Does nothing for a kind outside 0..53 or while no notification target
// exists. Kind 0 queues the heartbeat notification; suppressed kinds queue
// nothing; every other kind queues {"description", "notify", "param"} for a
// non-null message. Then the callback of kinds 0, 2, 3 (no arguments) and,
// for a non-null message, 4, 5 and 47 (the message's members) runs on this
// thread.
void notifyEvent(int kind, const immessage::BaseMessage* message);
