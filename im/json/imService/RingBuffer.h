// A fixed ring of owned, zero-terminated texts.
//
// The producer and consumer counters run freely and wrap at 2^32; the fill
// level is their unsigned difference and a slot is a counter masked with
// capacity - 1, so the capacity is a power of two. A slot is left as it is
// when its text is taken; only the slots between the two counters hold
// queued texts.
//
// Threads: pushes come from one producer at a time (callers that push from
// several threads serialise themselves). Takes are safe from any number of
// threads: a take reads the slot under the consumer counter and then moves
// the counter on with a compare-and-swap, so each text leaves the ring
// exactly once, which matters for the inbound ring where the worker and the
// forced logout both take. A slot is written before the producer counter is
// published (release) and read before the consumer counter moves past it
// (release); each side reads the other's counter with acquire.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class RingBuffer {
  public:
    // capacity must be a non-zero power of two (std::invalid_argument
    // otherwise). startCount is where both counters begin; it is 0 in use and
    // lets tests start close to the wrap at 2^32.
    explicit RingBuffer(std::uint32_t capacity, std::uint32_t startCount = 0);
    // Releases every text still queued.
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Takes ownership of text (allocated with new[]) when the ring has room;
    // false when it is full, and the caller keeps the text.
    bool push(char* text);
    // Takes the oldest slot. False when out is null or the ring is empty. A
    // slot holding null is skipped: the counter still advances and the result
    // is false, so the next pop reads the next slot. On true the caller owns
    // *out and releases it with delete[].
    bool pop(char** out);

    std::uint32_t capacity() const { return capacity_; }
    // Number of queued slots (a snapshot when other threads are at work).
    std::uint32_t size() const;
    // The consumer counter: how many slots were ever taken (a snapshot). A
    // producer waiting on a full ring watches it to see the consumer at work.
    std::uint32_t consumed() const { return consumer_.load(std::memory_order_acquire); }
    // The producer counter: how many texts were ever pushed (a snapshot).
    std::uint32_t produced() const { return producer_.load(std::memory_order_acquire); }

  private:
    // The producer's and the consumer's state sit on cache lines of their
    // own, so a push and a take on two threads do not pull one line back and
    // forth. Each side keeps the other's counter as it last read it and reads
    // the shared one again only when that copy says full (producer) or empty
    // (consumer).
    static constexpr std::size_t kLine = 64;

    const std::uint32_t capacity_;
    const std::uint32_t mask_;
    std::unique_ptr<std::atomic<char*>[]> slots_;
    alignas(kLine) std::atomic<std::uint32_t> producer_;
    std::uint32_t consumedSeen_;  // the producer's copy of consumer_
    alignas(kLine) std::atomic<std::uint32_t> consumer_;
    // The members' alignment makes the object's size a multiple of a line,
    // so nothing placed after a ring shares the consumer's line either.
};
