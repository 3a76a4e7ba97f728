#include "imService/MsgQueues.h"

#include <memory>
#include <mutex>
#include <new>

#include "platform/osAdapter.h"
#include "platform/safeString.h"

namespace {

// A zero-terminated copy of the first length bytes of text.
std::unique_ptr<char[]> copyText(const char* text, std::size_t length) {
    auto copy = std::make_unique<char[]>(length + 1);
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
    return pushCopy(inbound_, text, length);
}

bool MsgQueues::pushOutbound(const char* text, std::size_t length) {
    std::lock_guard<qal::os::RecursiveMutex> guard(*outboundLock_);
    if (length == 0 || text == nullptr) return false;
    return pushCopy(outbound_, text, length);
}
