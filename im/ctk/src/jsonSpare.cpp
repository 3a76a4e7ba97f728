// Spare blocks for JSON documents.
//
// A released document's block is kept in one of a few slots, shared by all
// threads, and the next document takes it again, so a thread that parses a
// request, answers and parses the next one cycles through the same block
// without the C allocator. A document (about 1.1 KiB) is above the
// allocator's per-thread cache, and its large-block path merges every small
// chunk freed since, many of them freed by another thread (queued texts),
// each time it runs. A block is kept only when a slot is free; the rest go
// back to the allocator. The blocks still kept are released when the library
// is unloaded.
//
// Under AddressSanitizer every document goes to the allocator, so a use after
// release is still caught.
#include <atomic>
#include <new>

#include "jsonDocument.h"

#if defined(__SANITIZE_ADDRESS__)
#define CTK_JSON_SPARE_DOCUMENTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CTK_JSON_SPARE_DOCUMENTS 0
#endif
#endif
#ifndef CTK_JSON_SPARE_DOCUMENTS
#define CTK_JSON_SPARE_DOCUMENTS 1
#endif

namespace ctk::json::detail {
namespace {

#if CTK_JSON_SPARE_DOCUMENTS

constexpr int kSpareSlots = 4;

// Constant-initialised and never destroyed: a document released while other
// statics are torn down still finds them.
constinit std::atomic<void*> spareSlots[kSpareSlots] = {};
// Set once the kept blocks were released at unload; blocks then go straight
// back to the allocator.
constinit std::atomic<bool> sparesClosed{false};

void releaseKeptBlocks() {
    for (std::atomic<void*>& slot : spareSlots) {
        ::operator delete(slot.exchange(nullptr, std::memory_order_acquire));
    }
}

// Releases the kept blocks when the library is unloaded or the process ends.
struct SpareRelease {
    ~SpareRelease() {
        sparesClosed.store(true, std::memory_order_release);
        releaseKeptBlocks();
    }
};
SpareRelease releaseAtUnload;

void* takeSpareBlock() {
    for (std::atomic<void*>& slot : spareSlots) {
        if (slot.load(std::memory_order_relaxed) == nullptr) continue;
        if (void* block = slot.exchange(nullptr, std::memory_order_acquire)) return block;
    }
    return nullptr;
}

bool keepSpareBlock(void* block) {
    if (sparesClosed.load(std::memory_order_acquire)) return false;
    for (std::atomic<void*>& slot : spareSlots) {
        void* empty = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(empty, block, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

#else

void* takeSpareBlock() {
    return nullptr;
}
bool keepSpareBlock(void*) {
    return false;
}
void releaseKeptBlocks() {}

#endif

}  // namespace

void* Document::operator new(std::size_t size) {
    static_assert(alignof(Document) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    // Nothing derives from Document: every block has its size.
    if (void* block = takeSpareBlock()) return block;
    return ::operator new(size);
}

void Document::operator delete(void* block) noexcept {
    if (block == nullptr || keepSpareBlock(block)) return;
    ::operator delete(block);
}

}  // namespace ctk::json::detail

namespace ctk::json {

void releaseSpareDocuments() {
    detail::releaseKeptBlocks();
}

}  // namespace ctk::json
