// The one event sink that receives events now, and the deliveries using it.
// Withdrawing the sink returns only once no delivery on another thread uses
// it any more, so its owner may be destroyed right afterwards while the
// service keeps delivering: later events find no sink and are dropped.
#pragma once

#include <condition_variable>
#include <mutex>

#include "notify/EventSink.h"

class EventTarget {
  public:
    void attach(EventSink& sink);
    // Nothing to withdraw when sink is not the one attached; either way it
    // waits for the deliveries in progress on other threads. A delivery on
    // this thread (a host callback withdrawing the sink) is not waited for.
    void detach(const EventSink& sink);
    // The sink attached now, or null.
    EventSink* current() const;

    // Hands the event to the attached sink; nothing when none is attached.
    void deliver(int kind, const immessage::BaseMessage& message);
    // The same for the loss of the connection.
    void deliverLoss(const imservice::LinkLoss& loss);

  private:
    // Runs hand(sink) with the attached sink, counted as a delivery in
    // progress; nothing when none is attached.
    template <class Hand>
    void withSink(Hand&& hand);

    mutable std::mutex lock_;
    std::condition_variable idle_;  // busy_ fell
    EventSink* sink_ = nullptr;
    int busy_ = 0;  // deliveries in progress, on every thread
};
