// A value that other threads use while it may be replaced, such as a
// receiver of events or a host's callback. Replacing it returns only once no
// use of the old value runs on another thread any more, so the old one may
// go at once; a use on the replacing thread itself (a callback replacing
// itself) is not waited for. A use runs outside the gate's lock.
#pragma once

#include <condition_variable>
#include <mutex>

template <class Value>
class CallGate {
  public:
    // Runs change(value) under the lock, then waits for the uses in
    // progress on other threads.
    template <class Change>
    void replace(Change&& change) {
        std::unique_lock<std::mutex> guard(lock_);
        change(value_);
        idle_.wait(guard, [this] { return busy_ == usesHere(); });
    }
    // Replaces the value without waiting for the uses of the old one.
    void assign(Value value) {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = value;
    }
    Value current() const {
        std::lock_guard<std::mutex> guard(lock_);
        return value_;
    }
    // Runs use(value) with the value now, counted as in progress, unless
    // empty(value) holds.
    template <class Empty, class Use>
    void use(Empty&& empty, Use&& use) {
        Value value;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (empty(value_)) return;
            value = value_;
            ++busy_;
        }
        ++usesHere();
        struct Done {
            CallGate& gate;
            ~Done() {
                --usesHere();
                std::lock_guard<std::mutex> guard(gate.lock_);
                --gate.busy_;
                // Cheap while nobody waits to replace the value.
                gate.idle_.notify_all();
            }
        } done{*this};
        use(value);
    }

  private:
    // Uses in progress on this thread, of every gate of this kind of value.
    static int& usesHere() {
        thread_local int uses = 0;
        return uses;
    }

    mutable std::mutex lock_;
    std::condition_variable idle_;  // busy_ fell
    Value value_{};
    int busy_ = 0;  // uses in progress, on every thread
};
