#include "imService/RingBuffer.h"

#include <stdexcept>

RingBuffer::RingBuffer(std::uint32_t capacity, std::uint32_t startCount)
    : capacity_(capacity), mask_(capacity - 1), producer_(startCount), consumer_(startCount) {
    if (capacity == 0 || (capacity & mask_) != 0) {
        throw std::invalid_argument("ring capacity must be a power of two");
    }
    slots_ = std::make_unique<std::atomic<char*>[]>(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i)
        slots_[i].store(nullptr, std::memory_order_relaxed);
}

RingBuffer::~RingBuffer() {
    for (std::uint32_t i = 0; i < capacity_; ++i) {
        delete[] slots_[i].exchange(nullptr, std::memory_order_acquire);
    }
}

bool RingBuffer::push(char* text) {
    // Only the producer writes producer_, so its own value needs no ordering.
    const std::uint32_t produced = producer_.load(std::memory_order_relaxed);
    const std::uint32_t consumed = consumer_.load(std::memory_order_acquire);
    if (produced - consumed >= capacity_) return false;
    slots_[produced & mask_].store(text, std::memory_order_relaxed);
    producer_.store(produced + 1, std::memory_order_release);
    return true;
}

bool RingBuffer::pop(char** out) {
    if (out == nullptr) return false;
    // An empty ring is told without the lock: a host polling an empty queue
    // then costs two loads instead of a lock round trip.
    if (consumer_.load(std::memory_order_acquire) == producer_.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(consumerLock_);
    const std::uint32_t consumed = consumer_.load(std::memory_order_relaxed);
    const std::uint32_t produced = producer_.load(std::memory_order_acquire);
    if (consumed == produced) return false;
    std::atomic<char*>& slot = slots_[consumed & mask_];
    char* text = slot.load(std::memory_order_relaxed);
    slot.store(nullptr, std::memory_order_relaxed);
    consumer_.store(consumed + 1, std::memory_order_release);
    if (text == nullptr) return false;
    *out = text;
    return true;
}

std::uint32_t RingBuffer::size() const {
    const std::uint32_t consumed = consumer_.load(std::memory_order_acquire);
    return producer_.load(std::memory_order_acquire) - consumed;
}
