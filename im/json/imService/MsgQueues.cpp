#include "imService/MsgQueues.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/osAdapter.h"
#include "platform/safeString.h"

namespace {

// A zero-terminated copy of the first length bytes of text.
std::unique_ptr<char[]> copyText(const char* text, std::size_t length) {
    // Not zero-filled first: every byte is written just below.
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    qal::memcpy_s(copy.get(), length + 1, text, length);
    copy[length] = '\0';
    return copy;
}

bool pushCopy(RingBuffer& ring, const char* text, std::size_t length) {
    std::unique_ptr<char[]> copy = copyText(text, length);
    if (!ring.push(copy.get())) return false;
    copy.release();
    return true;
}

// While the outbound ring is full: a host taking texts frees a slot within
// microseconds, so the pusher first yields a few times before it sleeps.
constexpr int kRoomYields = 64;
constexpr auto kRoomPoll = std::chrono::microseconds(20);

}  // namespace

MsgQueues::MsgQueues(std::chrono::milliseconds collectorStall)
    : inbound_(kCapacity), outbound_(kCapacity), collectorStall_(collectorStall) {
    if (qal::os::recursiveMutexInit(&outboundLock_) != 0) throw std::bad_alloc();
}

MsgQueues::~MsgQueues() {
    qal::os::recursiveMutexDestroy(&outboundLock_);
}

bool MsgQueues::pushInbound(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return false;
    if (!pushCopy(inbound_, text, length)) return false;
    inboundWaiters_.wakeAfterPush();
    return true;
}

void MsgQueues::waitForInboundOrStop(const std::atomic<bool>& stop) {
    inboundWaiters_.waitUntil(inbound_, stop);
}

void MsgQueues::Waiters::wakeAfterPush() {
    // The push's counter store, this fence and the read of the count pair
    // with a waiter's count, its fence and its read of the ring (waitFor):
    // either the waiter sees the text and does not sleep, or this sees the
    // waiter.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (count_.load(std::memory_order_relaxed) == 0) return;
    // Taking the lock orders the push before a waiter's check of the queue,
    // so the notification cannot fall between its check and its wait.
    { std::lock_guard<std::mutex> guard(lock_); }
    wake_.notify_all();
}

void MsgQueues::Waiters::wakeAll() {
    { std::lock_guard<std::mutex> guard(lock_); }
    wake_.notify_all();
}

void MsgQueues::Waiters::close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    wake_.notify_all();
}

bool MsgQueues::Waiters::waitFor(const RingBuffer& ring, unsigned timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    count_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wake_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                   [this, &ring] { return closed_ || ring.size() != 0; });
    count_.fetch_sub(1, std::memory_order_relaxed);
    return !closed_;
}

void MsgQueues::Waiters::waitUntil(const RingBuffer& ring, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> guard(lock_);
    count_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The stop flag is set before wakeAll takes the lock, so it is seen here
    // either before the wait or by the wake-up.
    wake_.wait(guard,
               [&ring, &stop] { return stop.load(std::memory_order_acquire) || ring.size() != 0; });
    count_.fetch_sub(1, std::memory_order_relaxed);
}

bool MsgQueues::pushOutbound(const char* text, std::size_t length) {
    {
        std::lock_guard<qal::os::RecursiveMutex> guard(*outboundLock_);
        if (length == 0 || text == nullptr) return false;
        if (!queueOutboundLocked(copyText(text, length), length)) return false;
    }
    outboundWaiters_.wakeAfterPush();
    return true;
}

bool MsgQueues::pushOutboundOwned(std::unique_ptr<char[]> text, std::size_t length) {
    {
        std::lock_guard<qal::os::RecursiveMutex> guard(*outboundLock_);
        if (length == 0 || text == nullptr) return false;
        if (!queueOutboundLocked(std::move(text), length)) return false;
    }
    outboundWaiters_.wakeAfterPush();
    return true;
}

bool MsgQueues::pushOutboundPlaced(std::unique_ptr<char[]> text, std::size_t length,
                                   const std::function<void(std::uint32_t)>& placed) {
    {
        std::lock_guard<qal::os::RecursiveMutex> guard(*outboundLock_);
        if (length == 0 || text == nullptr) return false;
        if (!queueOutboundLocked(std::move(text), length)) return false;
        // Pushes are serialised by the lock: the one just made is the last.
        placed(outbound_.produced() - 1);
    }
    outboundWaiters_.wakeAfterPush();
    return true;
}

bool MsgQueues::queueOutboundLocked(std::unique_ptr<char[]> text, std::size_t length) {
    outboundBytes_.fetch_add(length + 1, std::memory_order_relaxed);
    if (!outbound_.push(text.get()) && !waitForRoomLocked(text.get())) {
        outboundBytes_.fetch_sub(length + 1, std::memory_order_relaxed);
        return false;
    }
    text.release();
    return true;
}

bool MsgQueues::waitForRoomLocked(char* text) {
    using Clock = std::chrono::steady_clock;
    if (collector_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    std::uint32_t seen = outbound_.consumed();
    // The host took nothing since the last push gave up on it.
    if (collectorStalled_ && seen == stalledAtConsumed_) return false;
    collectorStalled_ = false;
    Clock::time_point lastTake = Clock::now();
    for (int round = 0;; ++round) {
        if (round < kRoomYields) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kRoomPoll);
        }
        if (outbound_.push(text)) return true;
        const std::uint32_t consumed = outbound_.consumed();
        const Clock::time_point now = Clock::now();
        if (consumed != seen) {
            seen = consumed;
            lastTake = now;
        } else if (now - lastTake >= collectorStall_) {
            collectorStalled_ = true;
            stalledAtConsumed_ = seen;
            return false;
        }
    }
}

bool MsgQueues::waitForOutbound(unsigned timeoutMs) {
    return outboundWaiters_.waitFor(outbound_, timeoutMs);
}
