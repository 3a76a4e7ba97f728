// Parsing a JSON text into a read-only document with RapidJSON's SAX reader.
// The text is copied once into the document's arena and parsed in place, so
// strings and number texts point into that copy; numbers keep their text.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ctk/json.h"
#include "jsonDocument.h"
#include "jsonReader.h"

// After jsonReader.h, which sets RapidJSON up.
#include <rapidjson/error/en.h>

namespace ctk::json {

using detail::DepthLimit;
using detail::Document;
using detail::Member;
using detail::Node;

namespace {

// A stack of trivially copyable items whose first N live inside it; beyond
// them the items move to the heap, doubling the room each time.
template <class T, std::size_t N>
class SmallStack {
  public:
    SmallStack() = default;
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return items_[i]; }
    T& back() { return items_[size_ - 1]; }
    void push_back(const T& item) {
        if (size_ == capacity_) grow();
        items_[size_++] = item;
    }
    // Drops the items from size on; size is at most size().
    void truncate(std::size_t size) { size_ = size; }

  private:
    void grow() {
        std::vector<T> larger(2 * capacity_);
        std::memcpy(static_cast<void*>(larger.data()), items_, sizeof(T) * size_);
        heap_ = std::move(larger);
        items_ = heap_.data();
        capacity_ = heap_.size();
    }

    T inline_[N];
    std::vector<T> heap_;
    T* items_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

// Builds nodes bottom-up: values and keys of the open containers wait on two
// stacks until their container ends, then move into an exact-size array. The
// stacks start in storage of the builder's own, so a request of a few dozen
// values needs no allocation for them.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  public:
    explicit TreeBuilder(Document& doc) : doc_(doc) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    DepthLimit& depth() { return depth_; }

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
        keys_.truncate(firstKey);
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
        if (!depth_.enter()) return false;
        add(type);
        return true;
    }
    template <class T>
    bool close(rapidjson::SizeType count, T* items) {
        values_.truncate(values_.size() - count);
        Node* container = values_.back();
        container->size = count;
        container->capacity = count;
        if constexpr (std::is_same_v<T, Member>) {
            container->members = items;
        } else {
            container->elements = items;
        }
        depth_.leave();
        return true;
    }

    Document& doc_;
    SmallStack<Node*, 64> values_;
    SmallStack<Member, 32> keys_;
    DepthLimit depth_;
    bool rootTaken_ = false;
};

[[noreturn]] void fail(std::size_t offset, const std::string& what) {
    throw DecodeException("invalid JSON at offset " + std::to_string(offset) + ": " + what);
}

[[noreturn]] void fail(const detail::ReadOutcome& outcome) {
    if (outcome.failure == detail::ReadOutcome::Failure::TooDeep) {
        fail(outcome.offset, "nesting deeper than " + std::to_string(kMaxDepth) + " levels.");
    }
    fail(outcome.offset, rapidjson::GetParseError_En(outcome.code));
}

}  // namespace

JsonUnit JsonInputStream::parse(const char* text, std::size_t length) {
    if (text == nullptr) fail(0, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentEmpty));
    if (length > detail::kMaxReadLength) fail(0, "the text is longer than 4 GiB.");

    JsonUnit holder(new Document, nullptr, false);  // releases the document on failure
    Document& doc = *holder.doc_;
    doc.sourceSize = length;
    // The copy gets a block of its own; nodes follow in small blocks, which
    // the allocator can hand out again without fresh pages from the system.
    char* buffer = static_cast<char*>(
        doc.arena.allocate(length + detail::kReadPadding, detail::kReadAlignment));
    std::memcpy(buffer, text, length);
    std::memset(buffer + length, 0, detail::kReadPadding);

    TreeBuilder builder(doc);
    const detail::ReadOutcome outcome = detail::readInPlace(buffer, length, builder);
    if (!outcome.ok()) fail(outcome);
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
