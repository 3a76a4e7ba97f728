// The engine's two queues: requests in, responses and notifications out.
//
// Each queue is a RingBuffer of 2048 owned texts. Pushes copy the caller's
// bytes into a new zero-terminated text. Inbound pushes come from the host's
// thread (one at a time); outbound pushes come from the worker, host threads
// and service threads and are serialised by a recursive mutex. Takes need no
// mutex (see RingBuffer). Texts still queued are released with the queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "imService/RingBuffer.h"

namespace qal::os {
class RecursiveMutex;
}

class MsgQueues {
  public:
    static constexpr std::uint32_t kCapacity = 2048;

    // Throws std::bad_alloc when the outbound mutex cannot be made.
    MsgQueues();
    ~MsgQueues();
    MsgQueues(const MsgQueues&) = delete;
    MsgQueues& operator=(const MsgQueues&) = delete;

    // Queues a zero-terminated copy of the first length bytes of text and
    // wakes a waiting worker. False for a null text, a zero length, or a full
    // queue (the copy is released).
    bool pushInbound(const char* text, std::size_t length);
    // Returns when the inbound queue holds a text or after timeoutMs,
    // whichever comes first: the worker's idle wait, so an idle engine
    // answers a new request at once instead of at its next poll.
    void waitForInbound(unsigned timeoutMs);
    bool popInbound(char** out) { return inbound_.pop(out); }
    // Queues a zero-terminated copy and, when it was queued, wakes every
    // host thread waiting in waitForOutbound.
    bool pushOutbound(const char* text, std::size_t length);
    // Returns when the outbound queue holds a text or after timeoutMs,
    // whichever comes first (the wait of IMWaitMsgExport).
    void waitForOutbound(unsigned timeoutMs);
    bool popOutbound(char** out) { return outbound_.pop(out); }

    RingBuffer& inbound() { return inbound_; }
    RingBuffer& outbound() { return outbound_; }

  private:
    RingBuffer inbound_;
    RingBuffer outbound_;
    // Wakes the worker when a request arrives.
    std::mutex inboundWakeLock_;
    std::condition_variable inboundWake_;
    // Wakes hosts waiting for a response or notification.
    std::mutex outboundWakeLock_;
    std::condition_variable outboundWake_;
    // Guards outbound pushes only; destroyed first, before the rings.
    qal::os::RecursiveMutex* outboundLock_ = nullptr;
};

// Releases a text taken from a queue (they are allocated with new[]).
inline void releaseQueuedText(char* text) {
    delete[] text;
}
