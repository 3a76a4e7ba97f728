#include "imService/connectionCallback.h"

namespace {
// Calls in progress on this thread (the callback may replace itself).
thread_local int tCallsHere = 0;
}  // namespace

void ConnectionCallbackSlot::set(ImConnectionCallback callback, void* context) {
    std::unique_lock<std::mutex> guard(lock_);
    callback_ = callback;
    context_ = callback != nullptr ? context : nullptr;
    idle_.wait(guard, [this] { return busy_ == tCallsHere; });
}

bool ConnectionCallbackSlot::isSet() const {
    std::lock_guard<std::mutex> guard(lock_);
    return callback_ != nullptr;
}

void ConnectionCallbackSlot::call(int state, const char* detail) {
    ImConnectionCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> guard(lock_);
        callback = callback_;
        context = context_;
        if (callback == nullptr) return;
        ++busy_;
    }
    ++tCallsHere;
    struct Done {
        ConnectionCallbackSlot& slot;
        ~Done() {
            --tCallsHere;
            std::lock_guard<std::mutex> guard(slot.lock_);
            --slot.busy_;
            slot.idle_.notify_all();
        }
    } done{*this};
    callback(state, detail, context);
}

ConnectionCallbackSlot& connectionCallback() {
    static ConnectionCallbackSlot slot;
    return slot;
}
