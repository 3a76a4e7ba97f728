/*
 * Keeps the host's callback and its context as one pair in a gate, so that a call uses both from
 * the same registration and does nothing while none is installed.
 */
#include "imService/connectionCallback.h"

void ConnectionCallbackSlot::set(ImConnectionCallback callback, void* context) {
    registered_.replace([&](Registered& now) {
        now.callback = callback;
        now.context = callback != nullptr ? context : nullptr;
    });
}

void ConnectionCallbackSlot::call(int state, const char* detail) {
    registered_.use([](const Registered& now) { return now.callback == nullptr; },
                    [&](const Registered& now) { now.callback(state, detail, now.context); });
}

ConnectionCallbackSlot& connectionCallback() {
    static ConnectionCallbackSlot slot;
    return slot;
}
