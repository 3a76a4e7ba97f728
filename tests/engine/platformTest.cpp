// The platform shims: bounds-checked copies, formatting, threads, mutex, DNS.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dns.h"
#include "platform/osAdapter.h"
#include "platform/safeString.h"

namespace {

// Fills buffers before a call. It occurs in none of the source texts, so a byte that still holds
// it was not written.
constexpr char kUntouched = '#';

TEST(SafeString, StrcpyS) {
    struct Row {
        const char* name;
        std::size_t destSize;
        const char* src;
        bool nullDest;
        int expectedRc;
        std::string expectedDest;  // the buffer up to its zero byte
        bool untouched;            // the buffer was not written at all
    };
    // The rows keep pointers from c_str(), so both strings must outlive the table. With the zero
    // byte, 511 characters need exactly 512 bytes and 512 need one more.
    const std::string longText(511, 'x');
    const std::string tooLong(512, 'x');
    // The size must include room for the zero byte: "abc" fits 4 bytes but not 3. On ERANGE or a
    // null source the destination becomes an empty string, never a cut-off one. A null
    // destination, a zero size or a huge size is refused before anything is written.
    const Row rows[] = {
        {"fits", 8, "abc", false, 0, "abc", false},
        {"exactly fills with zero byte", 4, "abc", false, 0, "abc", false},
        {"one too long empties the field", 3, "abc", false, ERANGE, "", false},
        {"511 characters fit 512 bytes", 512, longText.c_str(), false, 0, longText, false},
        {"512 characters do not fit 512 bytes", 512, tooLong.c_str(), false, ERANGE, "", false},
        {"empty source", 4, "", false, 0, "", false},
        {"null source empties", 4, nullptr, false, EINVAL, "", false},
        {"zero size writes nothing", 0, "abc", false, EINVAL, "", true},
        {"huge size writes nothing", SIZE_MAX, "abc", false, EINVAL, "", true},
        {"null destination", 4, "abc", true, EINVAL, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Larger than the 512 bytes the long rows claim. The SIZE_MAX row claims far more than
        // exists, so it relies on the call refusing the size.
        std::string buffer(600, kUntouched);
        char* dest = row.nullDest ? nullptr : buffer.data();
        EXPECT_EQ(qal::strcpy_s(dest, row.destSize, row.src), row.expectedRc);
        if (row.untouched) {
            EXPECT_EQ(buffer, std::string(600, kUntouched));
        } else {
            // Reads up to the first zero byte; a missing terminator would let the '#' filler into
            // the result.
            EXPECT_EQ(std::string(buffer.c_str()), row.expectedDest);
        }
    }
}

TEST(SafeString, StrcpySRefusesOverlap) {
    char buffer[16] = "abcdef";
    // The text needs 7 bytes and 10 are offered, so only the overlap can cause the refusal. The
    // destination is emptied, which also cuts the source to "ab" because they share the buffer.
    EXPECT_NE(qal::strcpy_s(buffer + 2, 10, buffer), 0);
    EXPECT_EQ(buffer[2], '\0');
}

TEST(SafeString, MemcpyS) {
    struct Row {
        const char* name;
        std::size_t destSize;
        const char* src;
        std::size_t count;
        int expectedRc;
        // Expected values with zero bytes are built with an explicit length, since the constructor
        // would otherwise stop at the first zero.
        std::string expected;  // the first 6 bytes of the destination
    };
    const std::string untouched(6, kUntouched);
    // On failure with a usable size, the whole destination is cleared, not just count bytes: size
    // 4 with count 5 gives four zeros and leaves the last two bytes alone.
    const Row rows[] = {
        {"copies count bytes", 6, "abcdef", 3, 0, std::string("abc###")},
        {"count equal to size", 6, "abcdef", 6, 0, std::string("abcdef")},
        {"zero count copies nothing", 6, "abcdef", 0, 0, untouched},
        {"count above size zero-fills", 4, "abcdef", 5, ERANGE, std::string("\0\0\0\0##", 6)},
        {"null source zero-fills", 4, nullptr, 2, EINVAL, std::string("\0\0\0\0##", 6)},
        {"huge size writes nothing", SIZE_MAX, "abcdef", 3, EINVAL, untouched},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string buffer(6, kUntouched);
        EXPECT_EQ(qal::memcpy_s(buffer.data(), row.destSize, row.src, row.count), row.expectedRc);
        EXPECT_EQ(buffer, row.expected);
    }
    EXPECT_EQ(qal::memcpy_s(nullptr, 4, "ab", 2), EINVAL);
}

TEST(SafeString, MemsetS) {
    char buffer[8];
    std::memset(buffer, kUntouched, sizeof buffer);
    EXPECT_EQ(qal::memset_s(buffer, 8, 0, 4), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0\0####", 8));
    // Unlike memcpy_s, a count above the size still fills what fits: 6 bytes become 'z', the last
    // two stay, and the result is ERANGE.
    EXPECT_EQ(qal::memset_s(buffer, 6, 'z', 7), ERANGE);
    EXPECT_EQ(std::string(buffer, 8), std::string("zzzzzz##", 8));
    EXPECT_EQ(qal::memset_s(nullptr, 6, 0, 1), EINVAL);
}

TEST(SafeString, SprintfS) {
    struct Row {
        const char* name;
        std::size_t destSize;
        long long value;
        int expectedRc;
        std::string expectedDest;
    };
    // Success returns the length without the zero byte. The first value is 2^53 + 1, which a
    // double cannot hold, so a detour through floating point would show. Text that does not fit
    // returns -1 and leaves an empty string.
    const Row rows[] = {
        {"fits", 64, 9007199254740993LL, 16, "9007199254740993"},
        {"negative", 64, -42, 3, "-42"},
        {"exactly fits with zero byte", 4, 123, 3, "123"},
        {"too long empties instead of truncating", 3, 123, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[64];
        std::memset(buffer, kUntouched, sizeof buffer);
        EXPECT_EQ(qal::sprintf_s(buffer, row.destSize, "%lld", row.value), row.expectedRc);
        EXPECT_EQ(std::string(buffer), row.expectedDest);
    }
    char buffer[8] = "keep";
    // With size 0 there is no room even for a zero byte, so the buffer keeps its text.
    EXPECT_EQ(qal::sprintf_s(buffer, 0, "%d", 1), -1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(qal::sprintf_s(nullptr, 8, "%d", 1), -1);
}

TEST(SafeString, SscanfS) {
    long long value = 7;
    EXPECT_EQ(qal::sscanf_s("42abc", "%lld", &value), 1);
    EXPECT_EQ(value, 42);
    value = 7;
    // Input that does not match gives 0 and leaves the variable alone, while empty or null input
    // gives EOF. Callers should compare with the expected field count rather than test for
    // non-zero.
    EXPECT_EQ(qal::sscanf_s("abc", "%lld", &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(qal::sscanf_s("", "%lld", &value), EOF);
    EXPECT_EQ(qal::sscanf_s(nullptr, "%lld", &value), EOF);
    unsigned a = 0, b = 0;
    EXPECT_EQ(qal::sscanf_s("10.20", "%u.%u", &a, &b), 2);
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 20u);
}

TEST(OsAdapter, ThreadRunsAndJoins) {
    std::atomic<int> ran{0};
    qal::os::ThreadHandle handle = 0;
    auto entry = [](void* arg) -> void* {
        static_cast<std::atomic<int>*>(arg)->fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    };
    ASSERT_EQ(qal::os::threadCreate(&handle, entry, &ran), 0);
    // Zero is kept for "no thread", which threadJoin rejects below with EINVAL.
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(qal::os::threadJoin(handle), 0);
    // A relaxed load is enough because the join already orders the thread's write before it. The
    // join also keeps the local counter alive for as long as the thread uses it.
    EXPECT_EQ(ran.load(std::memory_order_relaxed), 1);
    EXPECT_EQ(qal::os::threadJoin(0), EINVAL);
    EXPECT_EQ(qal::os::threadCreate(nullptr, entry, &ran), EINVAL);
}

TEST(OsAdapter, RecursiveMutexRelocks) {
    qal::os::RecursiveMutex* mutex = nullptr;
    ASSERT_EQ(qal::os::recursiveMutexInit(&mutex), 0);
    {
        // The same thread locks twice, which a non-recursive mutex does not allow. The inner scope
        // releases both locks before the mutex is destroyed.
        std::lock_guard<qal::os::RecursiveMutex> outer(*mutex);
        std::lock_guard<qal::os::RecursiveMutex> inner(*mutex);
    }
    // Takes the address of the pointer so that it can be set to null, leaving no dangling pointer
    // behind.
    EXPECT_EQ(qal::os::recursiveMutexDestroy(&mutex), 0);
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(qal::os::recursiveMutexInit(nullptr), EINVAL);
    EXPECT_EQ(qal::os::recursiveMutexDestroy(nullptr), EINVAL);
}

TEST(Dns, ResolvesOnlyWhatTheMachineKnows) {
    std::string address = "unchanged";
    EXPECT_TRUE(qal::dns::resolveIPv4("localhost", address));
    EXPECT_EQ(address, "127.0.0.1");
    // Reset between calls, so that a result left over from the previous lookup cannot pass for a
    // new one.
    address = "unchanged";
    EXPECT_TRUE(qal::dns::resolveIPv4("127.0.0.1", address));
    EXPECT_EQ(address, "127.0.0.1");
    address = "unchanged";
    // The .invalid domain is reserved and never resolves. The three failing lookups share the
    // check below: none of them may touch the output string.
    EXPECT_FALSE(qal::dns::resolveIPv4("no-such-host.invalid", address));
    EXPECT_FALSE(qal::dns::resolveIPv4("", address));
    EXPECT_FALSE(qal::dns::resolveIPv4(nullptr, address));
    EXPECT_EQ(address, "unchanged");
}

}  // namespace
