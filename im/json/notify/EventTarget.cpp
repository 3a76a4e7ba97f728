#include "notify/EventTarget.h"

namespace {
// Deliveries in progress on this thread (a host callback may cause another).
thread_local int tDeliveriesHere = 0;
}  // namespace

void EventTarget::attach(EventSink& sink) {
    std::lock_guard<std::mutex> guard(lock_);
    sink_ = &sink;
}

void EventTarget::detach(const EventSink& sink) {
    std::unique_lock<std::mutex> guard(lock_);
    if (sink_ == &sink) sink_ = nullptr;
    idle_.wait(guard, [this] { return busy_ == tDeliveriesHere; });
}

EventSink* EventTarget::current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sink_;
}

template <class Hand>
void EventTarget::withSink(Hand&& hand) {
    EventSink* sink;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sink = sink_;
        if (sink == nullptr) return;
        ++busy_;
    }
    ++tDeliveriesHere;
    struct Done {
        EventTarget& target;
        ~Done() {
            --tDeliveriesHere;
            std::lock_guard<std::mutex> guard(target.lock_);
            --target.busy_;
            // Cheap while nobody waits in detach.
            target.idle_.notify_all();
        }
    } done{*this};
    hand(*sink);
}

void EventTarget::deliver(int kind, const immessage::BaseMessage& message) {
    withSink([&](EventSink& sink) { sink.emitEvent(kind, message); });
}

void EventTarget::deliverLoss(const imservice::LinkLoss& loss) {
    withSink([&](EventSink& sink) { sink.linkLost(loss); });
}
