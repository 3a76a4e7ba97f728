// Block management of the document arena.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "ctk/wipe.h"
#include "jsonDocument.h"

namespace ctk::json::detail {

namespace {
// Blocks grow from 4 KiB to 64 KiB: a large document is made of many blocks
// of a moderate size, which the allocator can hand out again to the next
// document, instead of ever larger ones. Larger requests (the copy of a
// parsed text) get a block of exactly their size.
constexpr std::size_t kMaxBlock = std::size_t(64) << 10;
// The block header (next block, payload size) rounded up to the strictest
// alignment.
constexpr std::size_t kHeaderFields = 2 * sizeof(std::size_t);
constexpr std::size_t kHeader = (kHeaderFields + kMaxAlign - 1) / kMaxAlign * kMaxAlign;
}  // namespace

Arena::~Arena() {
    while (blocks_ != nullptr) {
        Block* next = blocks_->next;
        if (wipe_) ctk::wipeBytes(reinterpret_cast<char*>(blocks_) + kHeader, blocks_->payload);
        std::free(blocks_);
        blocks_ = next;
    }
}

void* Arena::allocateSlow(std::size_t size, std::size_t align) {
    std::size_t payload = std::max(nextBlock_, size + align);
    auto* block = static_cast<Block*>(std::malloc(kHeader + payload));
    if (block == nullptr) throw std::bad_alloc();
    block->next = blocks_;
    block->payload = payload;
    blocks_ = block;
    cur_ = reinterpret_cast<char*>(block) + kHeader;
    end_ = cur_ + payload;
    nextBlock_ = std::min(kMaxBlock, std::max(nextBlock_, payload) * 2);
    return allocate(size, align);
}

}  // namespace ctk::json::detail

namespace ctk::json {

void JsonUnit::wipeOnRelease() const {
    if (doc_ != nullptr) doc_->arena.wipeOnRelease();
}

}  // namespace ctk::json
