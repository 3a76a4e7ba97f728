// Internal layout of a JSON document: every node, string and member key of
// one document is carved out of the document's arena, and the whole document
// is released at once when its last handle goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "ctk/json.h"
#include "ctk/wipe.h"

namespace ctk::json::detail {

// The alignment of the arena's default allocations and of the document's
// inline room: that of std::max_align_t on the targets built for, written out
// because MinGW's headers give std::max_align_t 8 or 16 bytes depending on
// which header came first, and the document's layout must be the same in
// every source file (a document block made in one and reused in another).
inline constexpr std::size_t kMaxAlign = 16;
static_assert(kMaxAlign >= alignof(std::max_align_t));

// Chunked bump allocator. Memory is returned only when the arena is destroyed.
class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(std::size_t size, std::size_t align = kMaxAlign) {
        std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(align - 1);
        if (cur_ == nullptr || p + size > reinterpret_cast<std::uintptr_t>(end_)) {
            return allocateSlow(size, align);
        }
        cur_ = reinterpret_cast<char*>(p + size);
        return reinterpret_cast<void*>(p);
    }

    // Serves the first allocations from storage the owner provides (and
    // keeps), so that a small document needs no block of its own.
    void useInitial(char* storage, std::size_t size) {
        cur_ = storage;
        end_ = storage + size;
    }

    // The blocks are overwritten with zeros before they are released.
    void wipeOnRelease() { wipe_ = true; }
    bool wipesOnRelease() const { return wipe_; }

    template <class T>
    T* allocateArray(std::size_t count) {
        return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    }

    // A copy of the bytes, followed by a zero byte.
    char* copy(const char* data, std::size_t size) {
        char* p = static_cast<char*>(allocate(size + 1, 1));
        if (size != 0) std::memcpy(p, data, size);
        p[size] = '\0';
        return p;
    }

  private:
    struct Block {
        Block* next;
        std::size_t payload;  // bytes after the header
    };
    void* allocateSlow(std::size_t size, std::size_t align);

    Block* blocks_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlock_ = 4096;
    bool wipe_ = false;
};

struct Node;

struct Member {
    const char* key;
    std::uint32_t keySize;
    Node* value;
};

// A piece of an array's compact text as JsonRecordStream wrote it; the
// bytes follow the header.
struct TextChunk {
    TextChunk* next;
    std::size_t size;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

// One JSON value. Scalars keep their text (a number exactly as written);
// containers keep an array of pointers so that handles to elements stay valid
// while the container grows. An array written by JsonRecordStream keeps its
// compact text instead (written, with pretty = false, as it stands) until
// something reads or changes its elements, which first turns the text into
// element nodes (JsonUnit::expandText).
struct Node {
    Type type = Type::Null;
    bool boolean = false;
    bool isText = false;         // an array held as its text in chunks
    std::uint32_t size = 0;      // text length, element or member count
    std::uint32_t capacity = 0;  // allocated elements or members
    union {
        const char* text;
        Node** elements;
        Member* members;
        TextChunk* chunks;
    };

    Node() : text(nullptr) {}
    std::string_view view() const { return {text, size}; }
};

struct Document {
    // Room for the text and nodes of a typical request or response (a
    // handful of members, a few hundred bytes) inside the document itself:
    // one allocation per small document instead of two. Larger documents
    // continue in arena blocks.
    static constexpr std::size_t kInlineBytes = 512;

    // Item arrays left behind when a container grew, by kind (0: elements,
    // 1: members) and log2 of their capacity. The next container growing to
    // that capacity takes one instead of fresh arena memory, so writing a
    // list of records reuses what each record outgrew. Made in the arena
    // when the first array is left behind: most documents never grow a
    // container and need no table.
    struct SpareTable {
        void* heads[2][32] = {};
    };

    Document() { arena.useInitial(inlineStorage, sizeof inlineStorage); }
    // The arena wipes its own blocks; the inline part is wiped here.
    ~Document() {
        if (arena.wipesOnRelease()) ctk::wipeBytes(inlineStorage, sizeof inlineStorage);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int refs = 0;                // handles alive; not atomic (one thread at a time)
    std::size_t sourceSize = 0;  // length of the parsed text, a size hint for writing
    // About the length of the compact text of what was stored through
    // writable handles (texts, keys and punctuation), the size hint of a
    // built document: a large response is written into one allocation
    // instead of a string that grows and is copied a dozen times.
    std::size_t builtSize = 0;
    Node root;
    Arena arena;
    SpareTable* spareArrays = nullptr;
    alignas(kMaxAlign) char inlineStorage[kInlineBytes];

    void* takeSpare(int kind, std::uint32_t capacity) {
        if (spareArrays == nullptr || !isPowerOfTwo(capacity)) return nullptr;
        void*& head = spareArrays->heads[kind][log2(capacity)];
        void* array = head;
        if (array != nullptr) std::memcpy(&head, array, sizeof(void*));
        return array;
    }
    void putSpare(int kind, std::uint32_t capacity, void* array) {
        if (!isPowerOfTwo(capacity) || capacity < 4) return;
        if (spareArrays == nullptr) {
            spareArrays = new (arena.allocate(sizeof(SpareTable), alignof(SpareTable))) SpareTable;
        }
        void*& head = spareArrays->heads[kind][log2(capacity)];
        std::memcpy(array, &head, sizeof(void*));
        head = array;
    }
    static bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }
    static int log2(std::uint32_t n) { return 31 - __builtin_clz(n); }

    Node* newNode() {
        void* p = arena.allocate(sizeof(Node), alignof(Node));
        return new (p) Node();
    }
};

inline void retain(Document* doc) {
    if (doc != nullptr) ++doc->refs;
}
inline void release(Document* doc) {
    if (doc != nullptr && --doc->refs == 0) delete doc;
}

// Serialises node into out; throws Exception for nesting deeper than kMaxDepth.
// Arrays held as text are written as they stand, so a pretty form needs them
// expanded first.
// Serialises node onto the end of out (std::string or TextBuffer).
template <class Out>
void write(const Node* node, Out& out, bool pretty, int indent);

// Writes the n bytes of text as the inside of a JSON string (quote,
// backslash and control characters escaped) at p, which has room for 6 * n
// bytes, and returns the end of what was written.
char* writeEscaped(char* p, const char* text, std::size_t n);

// Deep copy of source into a fresh node of target; texts are copied into the
// target's arena unless source lives in the same document (texts are never
// changed in place, so they can be shared). Throws Exception for nesting
// deeper than kMaxDepth.
Node copyInto(Document& target, const Node& source, bool sameDocument);

// True when text is one JSON number ("-0", "12.50", "1e3").
bool isJsonNumber(std::string_view text);

}  // namespace ctk::json::detail
