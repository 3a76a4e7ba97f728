/*
 * Tests the ring that passes text pointers between threads, and the pair of queues built on it.
 * Texts are handed over by ownership: an accepted push gives the array to the ring, a pop gives it
 * to the caller, and whoever holds it last must call releaseQueuedText. The ring tests allocate
 * the arrays themselves, while the queue tests mostly pass bytes to be copied. One test runs a
 * producer against two consumers; the others use a single thread, so their counts and order are
 * exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imService/MsgQueues.h"
#include "imService/RingBuffer.h"

namespace {

using ::testing::ElementsAre;

// Allocates with new[] and copies the closing zero too, so the text can later be read as a C
// string. The caller owns the result until a push accepts it; a refused one has to be released by
// the caller.
char* newText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Pops one text; "" when the pop returned false.
std::string popText(RingBuffer& ring) {
    // Copies the text into a string before releasing the array, since the pointer is dead
    // afterwards. A pop that takes a null slot also returns false, so "" does not prove that the
    // ring was empty.
    char* text = nullptr;
    if (!ring.pop(&text)) return "";
    std::string result(text);
    releaseQueuedText(text);
    return result;
}

// 1 counts as a power of two and is accepted. 0 is refused although the common bit test n & (n -
// 1) gives 0 for it as well, so it needs a check of its own.
TEST(RingBuffer, RefusesCapacitiesThatAreNotPowersOfTwo) {
    EXPECT_THROW(RingBuffer(0), std::invalid_argument);
    EXPECT_THROW(RingBuffer(3), std::invalid_argument);
    EXPECT_THROW(RingBuffer(2047), std::invalid_argument);
    EXPECT_NO_THROW(RingBuffer(1));
    EXPECT_NO_THROW(RingBuffer(2048));
}

TEST(RingBuffer, TakesTextsInPushOrder) {
    RingBuffer ring(4);
    ASSERT_TRUE(ring.push(newText("a")));
    ASSERT_TRUE(ring.push(newText("b")));
    ASSERT_TRUE(ring.push(newText("c")));
    EXPECT_EQ(ring.size(), 3u);
    EXPECT_EQ(popText(ring), "a");
    EXPECT_EQ(popText(ring), "b");
    EXPECT_EQ(popText(ring), "c");
    EXPECT_EQ(ring.size(), 0u);
}

TEST(RingBuffer, FullRingRefusesAndTheCallerKeepsTheText) {
    RingBuffer ring(2);
    ASSERT_TRUE(ring.push(newText("a")));
    ASSERT_TRUE(ring.push(newText("b")));
    // Kept in a variable because the push is expected to fail and the array must then be released
    // here. With a temporary the pointer would be lost.
    char* refused = newText("c");
    EXPECT_FALSE(ring.push(refused));
    releaseQueuedText(refused);
    EXPECT_EQ(popText(ring), "a");
    // One slot is free again.
    EXPECT_TRUE(ring.push(newText("d")));
    EXPECT_EQ(popText(ring), "b");
    EXPECT_EQ(popText(ring), "d");
}

TEST(RingBuffer, PopOnEmptyRingOrNullOutIsFalse) {
    RingBuffer ring(4);
    char* text = nullptr;
    EXPECT_FALSE(ring.pop(&text));
    // A failed pop leaves the caller's pointer as it was, so a null set beforehand is still null.
    EXPECT_EQ(text, nullptr);
    ASSERT_TRUE(ring.push(newText("a")));
    EXPECT_FALSE(ring.pop(nullptr));
    // The null-out pop took nothing.
    EXPECT_EQ(popText(ring), "a");
}

TEST(RingBuffer, NullSlotIsSkippedByOnePop) {
    RingBuffer ring(4);
    ASSERT_TRUE(ring.push(nullptr));
    ASSERT_TRUE(ring.push(newText("b")));
    char* text = nullptr;
    // Pushing null succeeds and takes up a slot. The pop that meets it returns false yet moves on,
    // and the size drops from 2 to 1. A false pop is therefore no sign of an empty ring; a
    // consumer that must drain it has to look at the size too.
    EXPECT_FALSE(ring.pop(&text));
    EXPECT_EQ(ring.size(), 1u);
    EXPECT_EQ(popText(ring), "b");
}

TEST(RingBuffer, KeepsWorkingWhenTheCountersWrap) {
    // Starts the counters two steps before the 32-bit limit: the first two pushes use 0xFFFFFFFE
    // and 0xFFFFFFFF, the third uses 0. Size, the full check and the order must all hold across
    // that step.
    RingBuffer ring(4, 0xFFFFFFFEu);
    std::vector<std::string> taken;
    // Each round fills and empties the ring. The numbers run on from round to round, round 2
    // starting at 2 * 4 + 0 = 8, so a slot read twice or skipped shows in the final list.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring.push(newText(std::to_string(round * 4 + i))));
        }
        EXPECT_EQ(ring.size(), 4u);
        char* extra = newText("x");
        EXPECT_FALSE(ring.push(extra)) << "round " << round;
        releaseQueuedText(extra);
        for (int i = 0; i < 4; ++i) taken.push_back(popText(ring));
    }
    EXPECT_THAT(taken, ElementsAre("0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"));
}

TEST(RingBuffer, ReleasesQueuedTextsWhenDestroyed) {
    // Leak checking (ASan) fails this test if the texts are not released.
    RingBuffer ring(4);
    // Nothing pops these two texts, so the ring still owns them when it goes out of scope and its
    // destructor must release them.
    ASSERT_TRUE(ring.push(newText("left")));
    ASSERT_TRUE(ring.push(newText("behind")));
}

// With 64 slots for 20000 texts the producer can meet a full ring and the consumers an empty one,
// so both waiting loops may run as well as the plain path.
TEST(RingBufferConcurrency, TwoConsumersTakeEveryTextExactlyOnce) {
    constexpr int kTexts = 20000;
    RingBuffer ring(64);
    std::atomic<bool> producing{true};
    std::vector<int> takenBy[2];
    // Each consumer appends to its own vector, so the vectors need no lock. The main thread reads
    // them after both joins.
    auto consume = [&](int consumer) {
        for (;;) {
            char* text = nullptr;
            if (ring.pop(&text)) {
                takenBy[consumer].push_back(std::stoi(text));
                releaseQueuedText(text);
            } else if (!producing.load(std::memory_order_acquire) && ring.size() == 0) {
                // The flag is read before the size, and that order matters. Once producing is
                // false no push can follow, so an empty ring stays empty. With the size read
                // first, a text pushed between the two checks could be left behind.
                return;
            } else {
                std::this_thread::yield();
            }
        }
    };
    std::thread first(consume, 0);
    std::thread second(consume, 1);
    for (int i = 0; i < kTexts; ++i) {
        // Allocated once per number and offered again until the ring takes it; a refused push
        // leaves the array with this thread.
        char* text = newText(std::to_string(i));
        while (!ring.push(text)) std::this_thread::yield();
    }
    // Set after the last push. The release store pairs with the consumers' acquire load, so a
    // consumer that sees false also sees every push made before it.
    producing.store(false, std::memory_order_release);
    first.join();
    second.join();

    // Texts leave the ring in push order, so the numbers one consumer takes must rise. This holds
    // for each vector alone; how the two interleave is left to the scheduler.
    for (const auto& taken : takenBy) EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    std::vector<int> all = takenBy[0];
    all.insert(all.end(), takenBy[1].begin(), takenBy[1].end());
    std::sort(all.begin(), all.end());
    // The right count together with the value i at every index i rules out both losses and
    // duplicates: a lost 5 and a doubled 6 would keep the count but put 6 at index 5.
    ASSERT_EQ(all.size(), std::size_t(kTexts));
    for (int i = 0; i < kTexts; ++i) ASSERT_EQ(all[std::size_t(i)], i);
}

// ---- MsgQueues ----

std::string popInboundText(MsgQueues& queues) {
    char* text = nullptr;
    if (!queues.popInbound(&text)) return "<none>";
    std::string result(text);
    releaseQueuedText(text);
    return result;
}

TEST(MsgQueues, InboundCopiesTheFirstLengthBytesWithAZero) {
    MsgQueues queues;
    // The first nine bytes are {"cmd":1} and the rest must not be queued. The copy needs a zero of
    // its own, because byte ten of the source is the g of garbage.
    const char request[] = R"({"cmd":1}garbage)";
    ASSERT_TRUE(queues.pushInbound(request, 9));
    EXPECT_EQ(popInboundText(queues), R"({"cmd":1})");
}

TEST(MsgQueues, NullTextOrZeroLengthQueuesNothing) {
    MsgQueues queues;
    EXPECT_FALSE(queues.pushInbound(nullptr, 5));
    EXPECT_FALSE(queues.pushInbound("abc", 0));
    EXPECT_FALSE(queues.pushOutbound(nullptr, 5));
    EXPECT_FALSE(queues.pushOutbound("abc", 0));
    EXPECT_EQ(queues.inbound().size(), 0u);
    EXPECT_EQ(queues.outbound().size(), 0u);
}

TEST(MsgQueues, EachQueueHolds2048TextsAndRefusesThe2049th) {
    MsgQueues queues;
    // Fills both queues in step. All 2048 pushes on each must succeed, which shows that the two do
    // not share their space.
    for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i) {
        ASSERT_TRUE(queues.pushInbound("in", 2));
        ASSERT_TRUE(queues.pushOutbound("out", 3));
    }
    // The refused copies are released (ASan leak checking).
    EXPECT_FALSE(queues.pushInbound("in", 2));
    EXPECT_FALSE(queues.pushOutbound("out", 3));
    // One pop from the full outbound queue frees one slot, and the push at the end of the test
    // must then succeed.
    char* text = nullptr;
    ASSERT_TRUE(queues.popOutbound(&text));
    EXPECT_STREQ(text, "out");
    releaseQueuedText(text);
    EXPECT_TRUE(queues.pushOutbound("again", 5));
}

// A text already in an array of its own is queued as that very array.
TEST(MsgQueues, AnOwnedTextIsQueuedWithoutACopy) {
    MsgQueues queues;
    auto owned = std::make_unique<char[]>(4);
    std::memcpy(owned.get(), "abc", 4);
    // The address is noted before the move, since owned is null afterwards. The length passed
    // below is 3, without the closing zero that takes the fourth byte.
    const char* array = owned.get();
    ASSERT_TRUE(queues.pushOutboundOwned(std::move(owned), 3));
    char* text = nullptr;
    ASSERT_TRUE(queues.popOutbound(&text));
    EXPECT_EQ(text, array);
    EXPECT_STREQ(text, "abc");
    releaseQueuedText(text);
}

TEST(MsgQueues, AnOwnedTextIsRefusedAndReleasedLikeACopy) {
    // A short stall bound, because the last push meets a full queue that nobody empties and would
    // otherwise wait for the default time.
    MsgQueues queues(std::chrono::milliseconds(1));
    EXPECT_FALSE(queues.pushOutboundOwned(nullptr, 3));
    EXPECT_FALSE(queues.pushOutboundOwned(std::make_unique<char[]>(1), 0));
    for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i) {
        ASSERT_TRUE(queues.pushOutbound("out", 3));
    }
    // Nobody collects: refused after the stall bound, and released (ASan
    // leak checking).
    auto owned = std::make_unique<char[]>(4);
    std::memcpy(owned.get(), "new", 4);
    EXPECT_FALSE(queues.pushOutboundOwned(std::move(owned), 3));
    // The refused text has not pushed out an older one, and neither the null text nor the
    // zero-length one took a slot.
    EXPECT_EQ(queues.outbound().size(), MsgQueues::kCapacity);
}

}  // namespace
