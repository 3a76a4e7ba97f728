// Block management of the document arena.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "json_document.h"

namespace ctk::json::detail {

namespace {
// Blocks grow from 4 KiB to 64 KiB, staying below the size at which the C
// allocator maps fresh pages for every request. Larger requests (the copy of
// a parsed text) get a block of exactly their size.
constexpr std::size_t kMaxBlock = std::size_t(64) << 10;
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(void*)
                                    ? alignof(std::max_align_t)
                                    : sizeof(void*);
}  // namespace

Arena::~Arena() {
    while (blocks_ != nullptr) {
        Block* next = blocks_->next;
        std::free(blocks_);
        blocks_ = next;
    }
}

void* Arena::allocateSlow(std::size_t size, std::size_t align) {
    std::size_t payload = std::max(nextBlock_, size + align);
    auto* block = static_cast<Block*>(std::malloc(kHeader + payload));
    if (block == nullptr) throw std::bad_alloc();
    block->next = blocks_;
    blocks_ = block;
    cur_ = reinterpret_cast<char*>(block) + kHeader;
    end_ = cur_ + payload;
    nextBlock_ = std::min(kMaxBlock, std::max(nextBlock_, payload) * 2);
    return allocate(size, align);
}

}  // namespace ctk::json::detail
