// What the receiver hands each event to: the engine implements it. The
// receiver knows event kinds and messages only; the texts and the host
// callbacks they lead to are the engine's.
#pragma once

namespace immessage {
class BaseMessage;
}
namespace imservice {
struct LinkLoss;
}

class EventSink {
  public:
    // Queues the notification text of kind (0..53, not a suppressed kind),
    // then calls the host callback of the kind, on the calling thread.
    virtual void emitEvent(int kind, const immessage::BaseMessage& message) = 0;
    // The connection in use was lost, after every event that came on it.
    virtual void linkLost(const imservice::LinkLoss& loss) = 0;

  protected:
    ~EventSink() = default;
};
