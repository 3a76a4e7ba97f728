/*
 * Wraps thread creation so that a new thread notes its own stack bounds before running its real
 * routine, and later searches those stacks for given texts. The bounds go into a fixed table whose
 * next slot comes from an atomic counter; startStackSearch() resets that counter, so it must run
 * before the threads of interest start. searchStacks() then takes the main thread's stack from
 * /proc/self/maps, checks the recorded stacks against the same map and reads their bytes through
 * /proc/self/mem.
 */
#include "ThreadStacks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace secretstest {
namespace {

// Threads past this number still run and are still counted, but their stacks are not recorded.
constexpr std::size_t kMaxStacks = 256;

// Half-open address range: low is the first byte and high is one past the last, so high - low is
// the size.
struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// Filled by the threads themselves as they start; nothing here allocates.
std::array<StackRange, kMaxStacks> stacks{};
std::atomic<std::size_t> stackCount{0};

// Carries the caller's routine and argument to the new thread. pthread_create below allocates it
// and recordAndRun frees it.
struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* recordAndRun(void* raw) {
    // Copied out first, because the block is freed before the routine runs and a routine that
    // never returns could not free it afterwards.
    const Start start = *static_cast<Start*>(raw);
    std::free(raw);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            // The atomic increment gives concurrent starters different slots. Failing to get the
            // bounds merely leaves the stack unrecorded; the routine runs regardless.
            const std::size_t slot = stackCount.fetch_add(1, std::memory_order_relaxed);
            if (slot < kMaxStacks) {
                stacks[slot].low = reinterpret_cast<std::uintptr_t>(low);
                stacks[slot].high = stacks[slot].low + size;
            }
        }
        pthread_attr_destroy(&attr);
    }
    return start.routine(start.argument);
}

// The mapped, readable ranges of the process, and the main thread's stack.
std::vector<StackRange> readableRanges(StackRange& mainStack) {
    std::vector<StackRange> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string span;
        std::string perms;
        fields >> span >> perms;
        // Keeps mappings that are both readable and writable, such as "rw-p"; stacks need both.
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const std::size_t dash = span.find('-');
        // The span is two hexadecimal addresses: "7f00-7f80" has its dash at 4 and gives low
        // 0x7f00 and high 0x7f80.
        StackRange range{
            static_cast<std::uintptr_t>(std::stoull(span.substr(0, dash), nullptr, 16)),
            static_cast<std::uintptr_t>(std::stoull(span.substr(dash + 1), nullptr, 16))};
        if (line.find("[stack]") != std::string::npos) mainStack = range;
        ranges.push_back(range);
    }
    return ranges;
}

// The stack must lie wholly inside one mapping. A stack 0x1000-0x3000 fits 0x1000-0x4000, but not
// 0x1000-0x2000.
bool mapped(const std::vector<StackRange>& ranges, const StackRange& stack) {
    for (const StackRange& range : ranges) {
        if (range.low <= stack.low && stack.high <= range.high) return true;
    }
    return false;
}

void searchRange(int mem, const StackRange& range, const std::string& name,
                 const std::vector<const char*>& needles, std::vector<StackSecret>& found) {
    std::vector<char> bytes(range.high - range.low);
    // In /proc/self/mem the file offset is the virtual address. A read may come back short, so the
    // search covers just the bytes obtained.
    const ssize_t got = pread(mem, bytes.data(), bytes.size(), off_t(range.low));
    if (got <= 0) return;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        const void* hit =
            memmem(bytes.data(), std::size_t(got), needles[i], std::strlen(needles[i]));
        if (hit == nullptr) continue;
        // The first hit per needle is reported, measured from the high end: in a range of 4096
        // bytes, a hit at offset 3840 is 256 bytes below the top.
        const std::size_t offset = std::size_t(static_cast<const char*>(hit) - bytes.data());
        found.push_back({i, name + ", " + std::to_string(range.high - range.low - offset) +
                                " bytes below its top"});
    }
    // The copy read here holds what was found: gone before it is released.
    std::memset(bytes.data(), 0, bytes.size());
}

}  // namespace

// Runs in frames below the caller's, over the dead frames of earlier calls.
[[gnu::noinline]] void zeroStackBelow() {
    // The calling thread needs more than 256 KiB of stack left. Being kept out of line gives this
    // array a frame of its own below the caller's.
    char area[256 * 1024];
    std::memset(area, 0, sizeof area);
    // The stores are kept: the area is "used" here.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

void startStackSearch() {
    stackCount.store(0, std::memory_order_relaxed);
    zeroStackBelow();
}

std::vector<StackSecret> searchStacks(const std::vector<const char*>& needles) {
    std::vector<StackSecret> found;
    StackRange mainStack;
    const std::vector<StackRange> ranges = readableRanges(mainStack);
    const int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0) return found;
    // high stays 0 when the map has no "[stack]" line.
    if (mainStack.high != 0) searchRange(mem, mainStack, "main thread", needles, found);
    // The counter can pass the table's size, so it is clamped before indexing.
    const std::size_t count = std::min(stackCount.load(std::memory_order_relaxed), kMaxStacks);
    for (std::size_t i = 0; i < count; ++i) {
        if (!mapped(ranges, stacks[i])) continue;  // given back: nothing left to find
        searchRange(mem, stacks[i], "thread " + std::to_string(i + 1), needles, found);
    }
    close(mem);
    return found;
}

}  // namespace secretstest

// Replaces the C library's pthread_create for this program; see the header.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the next definition after this one, the C library's; a plain lookup could
    // return this function and recurse. The static keeps the result after the first call.
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = static_cast<secretstest::Start*>(std::malloc(sizeof(secretstest::Start)));
    if (start == nullptr) return EAGAIN;
    *start = {routine, argument};
    const int result = real(thread, attr, &secretstest::recordAndRun, start);
    // On failure no thread took over the block, so it is freed here. After success it belongs to
    // the new thread and must not be touched.
    if (result != 0) std::free(start);
    return result;
}
