// The engine's two queues: requests in, responses and notifications out.
//
// Each queue is a RingBuffer of 2048 owned texts. Pushes copy the caller's
// bytes into a new zero-terminated text. Inbound pushes come from the host's
// thread (one at a time); outbound pushes come from the worker, host threads
// and service threads and are serialised by a recursive mutex. Takes need no
// mutex (see RingBuffer). Texts still queued are released with the queues.
//
// A full inbound queue refuses the request at once. A full outbound queue
// holds its pusher back while the host is collecting: the push waits for a
// free slot as long as the host keeps taking texts, that is as long as the
// ring's consumer counter moves at least once per collector-stall bound
// (100 ms). Once the host has taken nothing for that long the push is
// refused, and every later push onto the full ring is refused at once until
// the host takes a text again, so a host that does not collect costs one
// bound per stall, not one per text. A push from the thread that last took a
// text never waits: it would be waiting for itself. The waiting push keeps
// the outbound mutex, so texts still enter the ring in the order they were
// pushed; the host's takes need no lock and are not slowed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "imService/RingBuffer.h"

namespace qal::os {
class RecursiveMutex;
}

// Told after each take from the outbound queue, on the taking thread, of
// how many texts were ever taken (the chat receipts).
class OutboundTakeListener {
  public:
    virtual void taken(std::uint32_t consumed) = 0;

  protected:
    ~OutboundTakeListener() = default;
};

class MsgQueues {
  public:
    static constexpr std::uint32_t kCapacity = 2048;
    // How long the host may take no text before a push onto the full
    // outbound queue stops waiting for it.
    static constexpr std::chrono::milliseconds kCollectorStall{100};

    // Throws std::bad_alloc when the outbound mutex cannot be made.
    // collectorStall replaces kCollectorStall (tests).
    explicit MsgQueues(std::chrono::milliseconds collectorStall = kCollectorStall);
    ~MsgQueues();
    MsgQueues(const MsgQueues&) = delete;
    MsgQueues& operator=(const MsgQueues&) = delete;

    // Queues a zero-terminated copy of the first length bytes of text and
    // wakes a waiting worker. False for a null text, a zero length, or a full
    // queue (the copy is released).
    bool pushInbound(const char* text, std::size_t length);
    // The idle worker's wait: returns when the inbound queue holds a text or
    // stop is set (and wakeInboundWaiters called), with no timeout.
    void waitForInboundOrStop(const std::atomic<bool>& stop);
    void wakeInboundWaiters() { inboundWaiters_.wakeAll(); }
    bool popInbound(char** out) { return inbound_.pop(out); }
    // Queues a zero-terminated copy and, when it was queued, wakes every
    // host thread waiting in waitForOutbound. On a full queue it first waits
    // for room while the host collects (see the top of this file). False for
    // a null text, a zero length, or a text the full queue refused (the copy
    // is released).
    bool pushOutbound(const char* text, std::size_t length);
    // The same for a text already in an array of its own (length bytes and
    // a zero, allocated with new[]): queued as it is, without a copy.
    bool pushOutboundOwned(std::unique_ptr<char[]> text, std::size_t length);
    // The same, and once it is queued, placed(position) runs under the
    // outbound lock: position counts the texts ever queued before it, so
    // the text is taken once outboundTaken() has passed it.
    bool pushOutboundPlaced(std::unique_ptr<char[]> text, std::size_t length,
                            const std::function<void(std::uint32_t position)>& placed);
    std::uint32_t outboundTaken() const { return outbound_.consumed(); }
    // Told of every take from now on (null: nobody); it must stay valid
    // until withdrawn.
    void setTakeListener(OutboundTakeListener* listener) {
        takeListener_.store(listener, std::memory_order_release);
    }
    // Returns when the outbound queue holds a text or after timeoutMs,
    // whichever comes first (the wait of IMWaitMsgExport); false, at once,
    // once the waits were closed.
    bool waitForOutbound(unsigned timeoutMs);
    // The engine is going: every host thread waiting for a text returns now,
    // and later waits return at once.
    void closeOutboundWaits() { outboundWaiters_.close(); }
    // Takes the oldest outbound text and remembers the taking thread as the
    // host's collector.
    bool popOutbound(char** out) {
        if (!outbound_.pop(out)) return false;
        outboundBytes_.fetch_sub(std::strlen(*out) + 1, std::memory_order_relaxed);
        const std::thread::id self = std::this_thread::get_id();
        // A hint for pushers only: relaxed, and stored only when it changes.
        if (collector_.load(std::memory_order_relaxed) != self)
            collector_.store(self, std::memory_order_relaxed);
        if (OutboundTakeListener* listener = takeListener_.load(std::memory_order_acquire)) {
            listener->taken(outbound_.consumed());
        }
        return true;
    }

    // Bytes of the texts in the outbound queue, their terminating zeros
    // included: what the message service holds back for (HostBacklog).
    std::size_t outboundBytes() const { return outboundBytes_.load(std::memory_order_relaxed); }

    RingBuffer& inbound() { return inbound_; }
    RingBuffer& outbound() { return outbound_; }

  private:
    // Outbound lock held; text is the copy the full ring refused. True once
    // it was queued.
    bool waitForRoomLocked(char* text);
    // Outbound lock held: queues text (waiting for room as above); false
    // when the full queue refused it (the text is released).
    bool queueOutboundLocked(std::unique_ptr<char[]> text, std::size_t length);

    // The threads waiting for one ring to hold a text. A push that finds
    // nobody waiting costs a fence and a load: neither lock nor condition.
    class Waiters {
      public:
        // After a push onto the ring: wakes every waiting thread.
        void wakeAfterPush();
        // Wakes every waiting thread (a stop flag changed).
        void wakeAll();
        // Wakes every waiting thread; from now on waits return at once.
        void close();
        // Returns when ring holds a text or after timeoutMs; false once closed.
        bool waitFor(const RingBuffer& ring, unsigned timeoutMs);
        // Returns when ring holds a text or stop is set (no timeout).
        void waitUntil(const RingBuffer& ring, const std::atomic<bool>& stop);

      private:
        std::mutex lock_;
        std::condition_variable wake_;
        std::atomic<int> count_{0};  // threads inside a wait
        bool closed_ = false;        // lock_
    };

    RingBuffer inbound_;
    RingBuffer outbound_;
    Waiters inboundWaiters_;   // the worker, for a request
    Waiters outboundWaiters_;  // host threads, for a response or notification
    // Guards outbound pushes only; destroyed first, before the rings.
    qal::os::RecursiveMutex* outboundLock_ = nullptr;
    // Back-pressure on the full outbound ring.
    const std::chrono::milliseconds collectorStall_;
    std::atomic<std::thread::id> collector_{};  // the thread that took a text last
    std::atomic<OutboundTakeListener*> takeListener_{nullptr};
    // Counted before a text enters the ring, so a take never finds it short.
    std::atomic<std::size_t> outboundBytes_{0};
    // Outbound lock: set when a push gave up on a host that took nothing,
    // with the consumer count it saw; cleared once the count moves on.
    bool collectorStalled_ = false;
    std::uint32_t stalledAtConsumed_ = 0;
};

// Releases a text taken from a queue (they are allocated with new[]).
inline void releaseQueuedText(char* text) {
    delete[] text;
}
