#include "FreedSecretDetector.h"

#include <execinfo.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" void __libc_free(void* block);

namespace secretstest {
namespace {

constexpr std::size_t kMaxNeedles = 16;
constexpr std::size_t kMaxRecords = 32;
constexpr int kMaxFrames = 24;

struct Record {
    std::size_t needle = 0;
    int frameCount = 0;
    std::array<void*, kMaxFrames> frames{};
};

// Written by arm() before armed is set, read inside free() after it was seen
// set: the release/acquire pair publishes them. Nothing here allocates, so
// free() can run them at any moment, on any thread.
std::array<const char*, kMaxNeedles> needles{};
std::array<std::size_t, kMaxNeedles> needleLengths{};
std::size_t needleCount = 0;
std::array<Record, kMaxRecords> records{};
std::atomic<std::size_t> recordCount{0};
std::atomic<bool> armed{false};

void search(const void* block) {
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    for (std::size_t i = 0; i < needleCount; ++i) {
        if (memmem(block, size, needles[i], needleLengths[i]) == nullptr) continue;
        const std::size_t slot = recordCount.fetch_add(1, std::memory_order_relaxed);
        if (slot >= kMaxRecords) return;
        records[slot].needle = i;
        records[slot].frameCount = backtrace(records[slot].frames.data(), kMaxFrames);
        return;
    }
}

}  // namespace

void arm(const std::vector<const char*>& given) {
    // backtrace loads its unwinder on first use, which allocates: do that now.
    void* frame = nullptr;
    backtrace(&frame, 1);
    needleCount = std::min(given.size(), kMaxNeedles);
    for (std::size_t i = 0; i < needleCount; ++i) {
        needles[i] = given[i];
        needleLengths[i] = std::strlen(given[i]);
    }
    recordCount.store(0, std::memory_order_relaxed);
    armed.store(true, std::memory_order_release);
}

std::vector<FreedSecret> disarm() {
    armed.store(false, std::memory_order_seq_cst);
    const std::size_t count = std::min(recordCount.load(std::memory_order_acquire), kMaxRecords);
    std::vector<FreedSecret> found;
    for (std::size_t i = 0; i < count; ++i) {
        FreedSecret secret;
        secret.needle = records[i].needle;
        std::unique_ptr<char*, decltype(&std::free)> names(
            backtrace_symbols(records[i].frames.data(), records[i].frameCount), &std::free);
        for (int f = 0; names && f < records[i].frameCount; ++f) {
            secret.releasedFrom += names.get()[f];
            secret.releasedFrom += '\n';
        }
        found.push_back(std::move(secret));
    }
    return found;
}

}  // namespace secretstest

// Replaces the C library's free for this program; see the header.
extern "C" void free(void* block) {
    if (block != nullptr && secretstest::armed.load(std::memory_order_acquire)) {
        secretstest::search(block);
    }
    __libc_free(block);
}
