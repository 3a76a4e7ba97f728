// JsonRecordStream: a list of records written straight as the text of an
// array, into chunks carved out of the unit's document arena.
#include "ctk/jsonRecordStream.h"

#include <charconv>
#include <cstring>

#include "jsonDocument.h"

namespace ctk::json {

using detail::Node;
using detail::TextChunk;

namespace {

// A chunk and its header fill one arena block of the largest size, so the
// text takes whole blocks and leaves no tail behind in each.
constexpr std::size_t kChunkAllocation = (std::size_t(64) << 10) - 64;
constexpr std::size_t kChunkBytes = kChunkAllocation - sizeof(TextChunk);
// Strings are escaped in slices that fit a chunk at six bytes per byte.
constexpr std::size_t kEscapeSlice = (kChunkBytes - 8) / 6;
// In the worst case every byte of a slice escapes to six, and two quotes go round it, so a full
// slice with its quotes never needs more than an ordinary chunk.
static_assert(6 * kEscapeSlice + 2 <= kChunkBytes);

}  // namespace

JsonRecordStream::JsonRecordStream(JsonUnit out) : out_(std::move(out)) {
    // Comes before the first use of node_, which a unit without a value does not have; a read-only
    // unit throws here with its value untouched.
    out_.requireWritable();
    *out_.node_ = Node();
    out_.node_->type = Type::Array;
}

// Returns size writable bytes in a row but does not claim them: the caller writes and then moves
// cur_ itself. With 10 bytes left and 20 asked for, the current chunk is closed and a new one is
// linked behind it.
char* JsonRecordStream::room(std::size_t size) {
    if (std::size_t(end_ - cur_) >= size) return cur_;
    // Only the bytes written count, so the unused tail of a closed chunk never becomes part of the
    // text.
    if (last_ != nullptr) last_->size = std::size_t(cur_ - last_->bytes());
    // A request larger than a chunk, such as a very long key, gets a chunk of exactly its own
    // size.
    const std::size_t bytes = size > kChunkBytes ? size : kChunkBytes;
    void* memory = out_.doc_->arena.allocate(sizeof(TextChunk) + bytes, alignof(TextChunk));
    auto* chunk = new (memory) TextChunk{nullptr, 0};
    if (last_ == nullptr) {
        first_ = chunk;
    } else {
        last_->next = chunk;
    }
    last_ = chunk;
    cur_ = chunk->bytes();
    end_ = cur_ + bytes;
    return cur_;
}

void JsonRecordStream::put(char c) {
    *room(1) = c;
    ++cur_;
}

// Each record starts with the bracket or comma that joins it to what came before. A record is then
// key and value pairs, closed by endRecord, and finish follows the last one.
void JsonRecordStream::beginRecord() {
    char* p = room(2);
    *p++ = records_ == 0 ? '[' : ',';
    *p++ = '{';
    cur_ = p;
    ++records_;
    firstMember_ = true;
}

void JsonRecordStream::endRecord() {
    put('}');
}

JsonRecordStream& JsonRecordStream::operator[](StaticKey name) {
    const std::string_view key = name.view();
    // Six bytes for each key byte, plus a comma, two quotes and a colon.
    char* p = room(6 * key.size() + 4);
    if (!firstMember_) *p++ = ',';
    firstMember_ = false;
    *p++ = '"';
    if (name.plain()) {
        std::memcpy(p, key.data(), key.size());
        p += key.size();
    } else {
        p = detail::writeEscaped(p, key.data(), key.size());
    }
    *p++ = '"';
    *p++ = ':';
    // Moves past the bytes really written, so room asked for the worst case and not needed stays
    // available.
    cur_ = p;
    return *this;
}

void JsonRecordStream::string(std::string_view text) {
    if (text.size() <= kEscapeSlice) {
        // The common case: quotes and text in one piece of room.
        char* p = room(6 * text.size() + 2);
        *p++ = '"';
        p = detail::writeEscaped(p, text.data(), text.size());
        *p++ = '"';
        cur_ = p;
        return;
    }
    put('"');
    // Each slice asks for its own room, so a long string may run over several chunks; its closing
    // quote may land in yet another one.
    while (!text.empty()) {
        const std::size_t n = text.size() < kEscapeSlice ? text.size() : kEscapeSlice;
        cur_ = detail::writeEscaped(room(6 * n), text.data(), n);
        text.remove_prefix(n);
    }
    put('"');
}

template <class T>
JsonRecordStream& JsonRecordStream::integer(T value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of space.
    char* p = room(24);
    cur_ = std::to_chars(p, p + 24, value).ptr;
    return *this;
}

JsonRecordStream& JsonRecordStream::operator<<(bool value) {
    const std::string_view text = value ? "true" : "false";
    std::memcpy(room(text.size()), text.data(), text.size());
    cur_ += text.size();
    return *this;
}
// Character types are written as numbers: 'A' gives 65, not a string.
JsonRecordStream& JsonRecordStream::operator<<(char value) {
    return integer(int(value));
}
JsonRecordStream& JsonRecordStream::operator<<(signed char value) {
    return integer(int(value));
}
JsonRecordStream& JsonRecordStream::operator<<(unsigned char value) {
    return integer(unsigned(value));
}
JsonRecordStream& JsonRecordStream::operator<<(short value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(unsigned short value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(int value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(unsigned value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(long value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(unsigned long value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(long long value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(unsigned long long value) {
    return integer(value);
}
JsonRecordStream& JsonRecordStream::operator<<(const String& value) {
    string(value);
    return *this;
}
JsonRecordStream& JsonRecordStream::operator<<(const char* value) {
    // A null pointer becomes the empty string, not a JSON null.
    string(value == nullptr ? std::string_view() : std::string_view(value));
    return *this;
}
JsonRecordStream& JsonRecordStream::operator<<(const std::string& value) {
    string(value);
    return *this;
}
JsonRecordStream& JsonRecordStream::operator<<(std::string_view value) {
    string(value);
    return *this;
}

// Until this runs the unit still reads as an empty array, because the chunks are known only to the
// stream. A second call finds no records and changes nothing.
void JsonRecordStream::finish() {
    if (records_ == 0) return;  // the unit stays the empty array it became
    put(']');
    // room() records the size of a chunk only when it moves on to the next, so the last one is
    // still open here.
    last_->size = std::size_t(cur_ - last_->bytes());
    std::size_t total = 0;
    for (const TextChunk* chunk = first_; chunk != nullptr; chunk = chunk->next) {
        total += chunk->size;
    }
    Node& node = *out_.node_;
    node = Node();
    node.type = Type::Array;
    node.isText = true;
    node.chunks = first_;
    out_.doc_->builtSize += total;
    first_ = last_ = nullptr;
    cur_ = end_ = nullptr;
    records_ = 0;
}

}  // namespace ctk::json
