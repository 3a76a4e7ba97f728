// Serialisation of a document tree, compact or pretty (two spaces per level).
// The walk is iterative so that no document can exhaust the stack.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctk/wipe.h"
#include "jsonDocument.h"

namespace ctk::json::detail {

namespace {

// For each byte: 0 when written as it is, else the letter after the backslash
// ('u' for the \u00XX form). Bytes >= 0x80 pass through unchanged.
constexpr std::array<char, 256> makeEscapes() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> kEscapes = makeEscapes();

// True when one of the eight bytes is below 0x20, a quote or a backslash
// (the classic "has zero byte" test applied to shifted copies of the word).
constexpr bool needsEscape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
    return control || hasZero(word ^ (kOnes * '"')) || hasZero(word ^ (kOnes * '\\'));
}

}  // namespace

char* writeEscaped(char* p, const char* text, std::size_t n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t i = 0;
    // Eight bytes at a time while none of them needs an escape.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (needsEscape(word)) break;
        std::memcpy(p, &word, 8);
        p += 8;
    }
    if (i < n && i + 8 > n && n >= 8) {
        // Every whole word was clean: the last eight bytes, overlapping what
        // is written already, finish the text when they are clean too.
        std::uint64_t word;
        std::memcpy(&word, text + n - 8, 8);
        if (!needsEscape(word)) {
            std::memcpy(p - (i + 8 - n), &word, 8);
            return p + (n - i);
        }
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char escape = kEscapes[c];
        if (escape == 0) {
            *p++ = char(c);
        } else if (escape != 'u') {
            *p++ = '\\';
            *p++ = escape;
        } else {
            std::memcpy(p, "\\u00", 4);
            p[4] = kHex[c >> 4];
            p[5] = kHex[c & 0xF];
            p += 6;
        }
    }
    return p;
}

namespace {

// Collects output in a small buffer that stays in cache and appends it to
// the string in large pieces (the string is never zero-filled ahead).
template <class Out>
class Sink {
  public:
    explicit Sink(Out& out) : out_(out), start_(out.size()) {}
    // The text may carry secrets: none of it stays on the stack.
    ~Sink() { ctk::wipeBytes(buffer_, std::size_t(std::max(used_, cur_) - buffer_)); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Appends what is still buffered; call once at the end.
    void finish() { flush(); }
    void rollback() {
        used_ = std::max(used_, cur_);
        cur_ = buffer_;
        out_.resize(start_);
    }

    // Room for n more bytes, n <= kChunk.
    char* room(std::size_t n) {
        if (std::size_t(end_ - cur_) < n) flush();
        return cur_;
    }
    void commit(char* end) { cur_ = end; }
    void put(char c) {
        *room(1) = c;
        ++cur_;
    }
    void put(const char* text, std::size_t n) {
        while (n > kChunk) {
            put(text, kChunk);
            text += kChunk;
            n -= kChunk;
        }
        std::memcpy(room(n), text, n);
        cur_ += n;
    }
    void newline(int level) {
        put('\n');
        for (std::size_t n = 2 * std::size_t(level); n != 0;) {
            const std::size_t step = std::min(n, kChunk);
            std::memset(room(step), ' ', step);
            cur_ += step;
            n -= step;
        }
    }

    void string(const char* text, std::size_t n) {
        put('"');
        while (n > kEscapeSlice) {
            escaped(text, kEscapeSlice);
            text += kEscapeSlice;
            n -= kEscapeSlice;
        }
        escaped(text, n);
        put('"');
    }

  private:
    static constexpr std::size_t kChunk = 16384;
    static constexpr std::size_t kEscapeSlice = kChunk / 6;  // worst case: all \u00XX

    void flush() {
        out_.append(buffer_, std::size_t(cur_ - buffer_));
        used_ = std::max(used_, cur_);
        cur_ = buffer_;
    }

    void escaped(const char* text, std::size_t n) { commit(writeEscaped(room(6 * n), text, n)); }

    Out& out_;
    std::size_t start_;
    char buffer_[kChunk];
    char* cur_ = buffer_;
    char* used_ = buffer_;  // the furthest cur_ reached before a flush
    char* const end_ = buffer_ + kChunk;
};

template <class Out>
void writeScalar(Sink<Out>& sink, const Node& node) {
    switch (node.type) {
        case Type::Null:
            sink.put("null", 4);
            break;
        case Type::Boolean:
            if (node.boolean) {
                sink.put("true", 4);
            } else {
                sink.put("false", 5);
            }
            break;
        case Type::Number:
            sink.put(node.text, node.size);
            break;
        case Type::String:
            sink.string(node.text, node.size);
            break;
        case Type::Array:
        case Type::Object:
            break;
    }
}

bool isContainer(const Node& node) {
    return node.type == Type::Array || node.type == Type::Object;
}

}  // namespace

template <class Out>
void write(const Node* root, Out& out, bool pretty, int indent) {
    struct Frame {
        const Node* node;
        std::uint32_t next;
    };
    std::vector<Frame> stack;
    Sink<Out> sink(out);
    try {
        auto open = [&](const Node& node) {
            const bool array = node.type == Type::Array;
            if (node.size == 0) {
                sink.put(array ? "[]" : "{}", 2);
                return;
            }
            if (stack.size() >= std::size_t(kMaxDepth)) {
                throw Exception("JSON nested deeper than " + std::to_string(kMaxDepth) +
                                " levels cannot be serialised");
            }
            sink.put(array ? '[' : '{');
            stack.push_back({&node, 0});
        };
        auto value = [&](const Node& node) {
            if (node.isText) {
                for (const TextChunk* chunk = node.chunks; chunk != nullptr; chunk = chunk->next) {
                    sink.put(chunk->bytes(), chunk->size);
                }
            } else if (isContainer(node)) {
                open(node);
            } else {
                writeScalar(sink, node);
            }
        };

        value(*root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Node& node = *top.node;
            const int level = indent + int(stack.size());
            if (top.next == node.size) {
                stack.pop_back();
                if (pretty) sink.newline(level - 1);
                sink.put(node.type == Type::Array ? ']' : '}');
                continue;
            }
            const std::uint32_t i = top.next++;
            if (i != 0) sink.put(',');
            if (pretty) sink.newline(level);
            if (node.type == Type::Array) {
                value(*node.elements[i]);  // may push: top is not used after this
            } else {
                const Member& m = node.members[i];
                sink.string(m.key, m.keySize);
                if (pretty) {
                    sink.put(": ", 2);
                } else {
                    sink.put(':');
                }
                value(*m.value);
            }
        }
        sink.finish();
    } catch (...) {
        sink.rollback();
        throw;
    }
}

template void write<std::string>(const Node*, std::string&, bool, int);
template void write<TextBuffer>(const Node*, TextBuffer&, bool, int);

}  // namespace ctk::json::detail
