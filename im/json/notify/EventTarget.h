// The one event sink that receives events now, and the deliveries using it.
// Withdrawing the sink returns only once no delivery on another thread uses
// it any more, so its owner may be destroyed right afterwards while the
// service keeps delivering: later events find no sink and are dropped.
#pragma once

#include "notify/CallGate.h"
#include "notify/EventSink.h"

class EventTarget {
  public:
    void attach(EventSink& sink);
    // Nothing to withdraw when sink is not the one attached; either way it
    // waits for the deliveries in progress on other threads. A delivery on
    // this thread (a host callback withdrawing the sink) is not waited for.
    void detach(const EventSink& sink);
    // The sink attached now, or null.
    EventSink* current() const { return sink_.current(); }

    // Hands the event to the attached sink; nothing when none is attached.
    void deliver(int kind, const immessage::BaseMessage& message);
    // The same for the loss of the connection.
    void deliverLoss(const imservice::LinkLoss& loss);

  private:
    CallGate<EventSink*> sink_;
};
