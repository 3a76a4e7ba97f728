// Serialisation of a document tree, compact or pretty (two spaces per level).
// The walk is iterative so that no document can exhaust the stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "json_document.h"

namespace ctk::json::detail {

namespace {

// For each byte: 0 when written as it is, else the letter after the backslash
// ('u' for the \u00XX form). Bytes >= 0x80 pass through unchanged.
constexpr std::array<char, 256> makeEscapes() {
    std::array<char, 256> table{};
    // The order matters: all control bytes get 'u' first, then the short forms overwrite some of
    // them, so '\n' (0x0A) ends as 'n' while 0x01 keeps 'u'.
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

// Appends to a std::string through a raw cursor; the string is resized ahead
// in doubling steps and cut to the written length at the end.
class Sink {
  public:
    explicit Sink(std::string& out) : out_(out), start_(out.size()), used_(out.size()) {
        // Claims the capacity already allocated, or at least 64 bytes past the existing text,
        // which stays in front of the output. From here on out_.size() is the writable extent and
        // used_ the real length.
        out_.resize(std::max(out_.capacity(), used_ + 64));
    }
    // Cuts off the unwritten tail on normal return and on an exception alike; until then the
    // string holds filler after used_.
    ~Sink() { out_.resize(used_); }
    void rollback() { used_ = start_; }

    // The pointer is good only until the next call, since growing may move the string. With size
    // 100 and used_ 90, n = 20 grows to 200, while n = 300 grows to 390.
    char* room(std::size_t n) {
        if (used_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, used_ + n));
        return out_.data() + used_;
    }
    // Takes a cursor that was advanced from the latest room() result; any other pointer would give
    // a wrong length.
    void commit(char* end) { used_ = std::size_t(end - out_.data()); }
    void put(char c) {
        char* p = room(1);
        *p = c;
        ++used_;
    }
    void put(const char* text, std::size_t n) {
        std::memcpy(room(n), text, n);
        used_ += n;
    }
    void newline(int level) {
        // The line break plus two spaces per level: level 3 takes 7 bytes.
        const std::size_t n = 1 + 2 * std::size_t(level);
        char* p = room(n);
        *p = '\n';
        std::memset(p + 1, ' ', n - 1);
        used_ += n;
    }

    void string(const char* text, std::size_t n) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Reserving once keeps p valid through the loop, which writes without further checks. For
        // n = 3 that is 20 bytes, quotes included; commit() then counts only those written.
        char* p = room(6 * n + 2);  // worst case: every byte as \u00XX
        *p++ = '"';
        for (std::size_t i = 0; i < n; ++i) {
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
        *p++ = '"';
        commit(p);
    }

  private:
    std::string& out_;
    std::size_t start_;
    // Bytes of out_ that count as written; never above out_.size().
    std::size_t used_;
};

void writeScalar(Sink& sink, const Node& node) {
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
            // Number text goes out verbatim, so no digits are lost to a conversion.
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

void write(const Node* root, std::string& out, bool pretty, int indent) {
    struct Frame {
        const Node* node;
        // Index of the next child to write; equal to node.size once all are done.
        std::uint32_t next;
    };
    std::vector<Frame> stack;
    // Declared outside the try block so that the handler can still roll it back before its
    // destructor trims the string.
    Sink sink(out);
    try {
        auto open = [&](const Node& node) {
            const bool array = node.type == Type::Array;
            // An empty container is complete at once: it gets no frame, stays on one line in
            // pretty form and is exempt from the depth limit.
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
            if (isContainer(node)) {
                open(node);
            } else {
                writeScalar(sink, node);
            }
        };

        value(*root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Node& node = *top.node;
            // Children sit one level deeper than their container's brackets: with indent 0 and one
            // open container, children are at level 1 and the closing bracket at level 0.
            const int level = indent + int(stack.size());
            if (top.next == node.size) {
                // Ends the life of top, but node refers to the tree and remains usable below.
                stack.pop_back();
                if (pretty) sink.newline(level - 1);
                sink.put(node.type == Type::Array ? ']' : '}');
                continue;
            }
            // Advanced before the child is written, so the walk resumes at the following sibling
            // once a nested container has been popped.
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
    } catch (...) {
        // Drops the partial output, leaving the caller's string with the text it had on entry.
        sink.rollback();
        throw;
    }
}

}  // namespace ctk::json::detail
