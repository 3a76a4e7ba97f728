#include "imService/MsgQueues.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <new>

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

}  // namespace

MsgQueues::MsgQueues() : inbound_(kCapacity), outbound_(kCapacity) {
    if (qal::os::recursiveMutexInit(&outboundLock_) != 0) throw std::bad_alloc();
}

MsgQueues::~MsgQueues() {
    qal::os::recursiveMutexDestroy(&outboundLock_);
}

bool MsgQueues::pushInbound(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return false;
    if (!pushCopy(inbound_, text, length)) return false;
    // Taking the lock orders the push before a waiter's check of the queue,
    // so the notification cannot fall between its check and its wait.
    { std::lock_guard<std::mutex> guard(inboundWakeLock_); }
    inboundWake_.notify_one();
    return true;
}

void MsgQueues::waitForInbound(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(inboundWakeLock_);
    inboundWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return inbound_.size() != 0; });
}

bool MsgQueues::pushOutbound(const char* text, std::size_t length) {
    {
        std::lock_guard<qal::os::RecursiveMutex> guard(*outboundLock_);
        if (length == 0 || text == nullptr) return false;
        if (!pushCopy(outbound_, text, length)) return false;
    }
    // As for the inbound queue: the lock orders the push before a waiter's
    // check, so no wake-up is lost between its check and its wait.
    { std::lock_guard<std::mutex> guard(outboundWakeLock_); }
    outboundWake_.notify_all();
    return true;
}

void MsgQueues::waitForOutbound(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(outboundWakeLock_);
    outboundWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return outbound_.size() != 0; });
}
