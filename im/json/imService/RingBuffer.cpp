#include "imService/RingBuffer.h"

#include <stdexcept>

RingBuffer::RingBuffer(std::uint32_t capacity, std::uint32_t startCount)
    : capacity_(capacity),
      mask_(capacity - 1),
      producer_(startCount),
      consumedSeen_(startCount),
      consumer_(startCount) {
    if (capacity == 0 || (capacity & mask_) != 0) {
        throw std::invalid_argument("ring capacity must be a power of two");
    }
    slots_ = std::make_unique<std::atomic<char*>[]>(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i)
        slots_[i].store(nullptr, std::memory_order_relaxed);
}

RingBuffer::~RingBuffer() {
    const std::uint32_t produced = producer_.load(std::memory_order_acquire);
    for (std::uint32_t i = consumer_.load(std::memory_order_acquire); i != produced; ++i) {
        delete[] slots_[i & mask_].load(std::memory_order_relaxed);
    }
}

bool RingBuffer::push(char* text) {
    // Only the producer writes producer_, so its own value needs no ordering.
    const std::uint32_t produced = producer_.load(std::memory_order_relaxed);
    if (produced - consumedSeen_ >= capacity_) {
        consumedSeen_ = consumer_.load(std::memory_order_acquire);
        if (produced - consumedSeen_ >= capacity_) return false;
    }
    slots_[produced & mask_].store(text, std::memory_order_relaxed);
    producer_.store(produced + 1, std::memory_order_release);
    return true;
}

bool RingBuffer::pop(char** out) {
    if (out == nullptr) return false;
    std::uint32_t consumed = consumer_.load(std::memory_order_acquire);
    for (;;) {
        // An empty ring costs two loads: a host polling an empty queue
        // writes nothing the producer has to fetch back.
        if (consumed == producer_.load(std::memory_order_acquire)) return false;
        // The slot cannot be written again while the counter still points
        // at it; when another taker moved the counter on first, the swap
        // fails, consumed is reloaded and the text read here is dropped.
        char* text = slots_[consumed & mask_].load(std::memory_order_relaxed);
        if (consumer_.compare_exchange_weak(consumed, consumed + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            if (text == nullptr) return false;
            *out = text;
            return true;
        }
    }
}

std::uint32_t RingBuffer::size() const {
    const std::uint32_t consumed = consumer_.load(std::memory_order_acquire);
    return producer_.load(std::memory_order_acquire) - consumed;
}
