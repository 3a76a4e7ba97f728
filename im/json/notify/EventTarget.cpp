/*
 * Keeps a borrowed sink pointer in one gate; deliveries run on the caller's thread outside the
 * gate's lock.
 */
#include "notify/EventTarget.h"

namespace {
bool none(EventSink* sink) {
    return sink == nullptr;
}
}  // namespace

void EventTarget::attach(EventSink& sink) {
    // Does not wait: deliveries already in progress finish with the sink attached before.
    sink_.assign(&sink);
}

void EventTarget::detach(const EventSink& sink) {
    sink_.replace([&](EventSink*& attached) {
        if (attached == &sink) attached = nullptr;
    });
}

void EventTarget::deliver(int kind, const immessage::BaseMessage& message) {
    sink_.use(none, [&](EventSink* sink) { sink->emitEvent(kind, message); });
}

void EventTarget::deliverLoss(const imservice::LinkLoss& loss) {
    sink_.use(none, [&](EventSink* sink) { sink->linkLost(loss); });
}
