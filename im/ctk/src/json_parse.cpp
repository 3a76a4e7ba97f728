// Parsing a JSON text into a read-only document with RapidJSON's SAX reader.
// The text is copied once into the document's arena and parsed in place, so
// strings and number texts point into that copy; numbers keep their text.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Vectorised scanning of string contents wherever the target has SSE2 (every x86-64).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "ctk/json.h"
#include "json_document.h"

namespace ctk::json {

using detail::Document;
using detail::Member;
using detail::Node;

namespace {

// Builds nodes bottom-up: values and keys of the open containers wait on two
// stacks until their container ends, then move into an exact-size array.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  public:
    explicit TreeBuilder(Document& doc) : doc_(doc) {
        values_.reserve(64);
        keys_.reserve(32);
    }

    bool tooDeep() const { return tooDeep_; }

    bool Null() { return add(Type::Null) != nullptr; }
    bool Bool(bool value) {
        add(Type::Boolean)->boolean = value;
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType size, bool copy) {
        return text_(Type::Number, text, size, copy);
    }
    bool String(const char* text, rapidjson::SizeType size, bool copy) {
        return text_(Type::String, text, size, copy);
    }
    bool Key(const char* text, rapidjson::SizeType size, bool copy) {
        keys_.push_back({copy ? doc_.arena.copy(text, size) : text, size, nullptr});
        return true;
    }
    bool StartObject() { return open(Type::Object); }
    bool StartArray() { return open(Type::Array); }

    bool EndObject(rapidjson::SizeType count) {
        Member* members = count == 0 ? nullptr : doc_.arena.allocateArray<Member>(count);
        const std::size_t firstKey = keys_.size() - count;
        const std::size_t firstValue = values_.size() - count;
        for (std::size_t i = 0; i < count; ++i) {
            members[i] = keys_[firstKey + i];
            members[i].value = values_[firstValue + i];
        }
        keys_.resize(firstKey);
        return close(count, members);
    }
    bool EndArray(rapidjson::SizeType count) {
        Node** elements = count == 0 ? nullptr : doc_.arena.allocateArray<Node*>(count);
        const std::size_t first = values_.size() - count;
        if (count != 0) std::memcpy(elements, &values_[first], sizeof(Node*) * count);
        return close(count, elements);
    }

  private:
    Node* add(Type type) {
        Node* node = rootTaken_ ? doc_.newNode() : &doc_.root;
        rootTaken_ = true;
        node->type = type;
        values_.push_back(node);
        return node;
    }
    bool text_(Type type, const char* text, rapidjson::SizeType size, bool copy) {
        Node* node = add(type);
        node->text = copy ? doc_.arena.copy(text, size) : text;
        node->size = size;
        return true;
    }
    bool open(Type type) {
        if (++depth_ > kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        add(type);
        return true;
    }
    template <class T>
    bool close(rapidjson::SizeType count, T* items) {
        values_.resize(values_.size() - count);
        Node* container = values_.back();
        container->size = count;
        container->capacity = count;
        if constexpr (std::is_same_v<T, Member>) {
            container->members = items;
        } else {
            container->elements = items;
        }
        --depth_;
        return true;
    }

    Document& doc_;
    std::vector<Node*> values_;
    std::vector<Member> keys_;
    int depth_ = 0;
    bool rootTaken_ = false;
    bool tooDeep_ = false;
};

[[noreturn]] void fail(std::size_t offset, const std::string& what) {
    throw DecodeException("invalid JSON at offset " + std::to_string(offset) + ": " + what);
}

}  // namespace

JsonUnit JsonInputStream::parse(const char* text, std::size_t length) {
    if (text == nullptr) fail(0, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty));
    if (length > 0xFFFFFFFFu) fail(0, "the text is longer than 4 GiB.");

    JsonUnit holder(new Document, nullptr, false);  // releases the document on failure
    Document& doc = *holder.doc_;
    doc.sourceSize = length;
    // The copy gets a block of its own; nodes follow in small blocks, which
    // the allocator can hand out again without fresh pages from the system.
    // Zero padding to the next 16-byte boundary and beyond: the vectorised
    // string scan reads whole aligned 16-byte blocks.
    constexpr std::size_t kPadding = 16;
    char* buffer = static_cast<char*>(doc.arena.allocate(length + kPadding, kPadding));
    std::memcpy(buffer, text, length);
    std::memset(buffer + length, 0, kPadding);

    TreeBuilder builder(doc);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(buffer);
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (builder.tooDeep()) {
        fail(result.Offset(), "nesting deeper than " + std::to_string(kMaxDepth) + " levels.");
    }
    if (result.IsError()) fail(result.Offset(), rapidjson::GetParseError_En(result.Code()));
    // The in-place stream ends at a zero byte; one inside the given length
    // leaves bytes unread, and a text is parsed whole or not at all.
    if (stream.Tell() < length) {
        fail(stream.Tell(),
             rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
    }
    holder.node_ = &doc.root;
    return holder;
}

JsonInputStream::JsonInputStream(const char* text)
    : root_(parse(text, text == nullptr ? 0 : std::strlen(text))) {}

JsonInputStream::JsonInputStream(const char* text, std::size_t length)
    : root_(parse(text, length)) {}

JsonInputStream::JsonInputStream(std::string_view text)
    : root_(parse(text.data() == nullptr ? "" : text.data(), text.size())) {}

}  // namespace ctk::json
