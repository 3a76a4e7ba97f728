// Handles into JSON documents: reading, writing and copying values.
#include <algorithm>
#include <cassert>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "ctk/json.h"
#include "ctk/wipe.h"
#include "jsonDocument.h"

namespace ctk::json {

using detail::Document;
using detail::Member;
using detail::Node;
using detail::TextChunk;

namespace {

// Nodes and members keep their sizes in 32 bits; a longer text throws instead of being cut short.
std::uint32_t checkedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw Exception("JSON text too long: " + std::to_string(size) + " bytes");
    }
    return static_cast<std::uint32_t>(size);
}

// Moves a container's items into an array of the given capacity inside the
// arena, taking a spare one of that size when there is one.
template <class T>
void regrow(Document& doc, T*& items, Node& node, std::uint32_t capacity) {
    // Spare arrays of members and of element pointers are kept apart by this number, since their
    // items differ in size.
    constexpr int kind = std::is_same_v<T, Member> ? 1 : 0;
    T* grown = static_cast<T*>(doc.takeSpare(kind, capacity));
    if (grown == nullptr) grown = doc.arena.allocateArray<T>(capacity);
    // The items are copied before the old array is given up as a spare. An empty container may
    // have no array at all, so nothing is read from it.
    if (node.size != 0) std::memcpy(static_cast<void*>(grown), items, sizeof(T) * node.size);
    // Nothing else points at a container's item array: handles hold nodes.
    if (node.capacity != 0) doc.putSpare(kind, node.capacity, items);
    items = grown;
    node.capacity = capacity;
}

// Grows a container's item array geometrically inside the arena.
template <class T>
void reserveOneMore(Document& doc, T*& items, Node& node) {
    // Capacities run 4, 8, 16 and so on, so adding n items one by one copies only a number of
    // items proportional to n. Past half the 32-bit range, doubling would overflow, and the
    // capacity goes to the maximum instead.
    if (node.size < node.capacity) return;
    if (node.size == std::numeric_limits<std::uint32_t>::max()) {
        throw Exception("JSON container too large");
    }
    regrow(
        doc, items, node,
        node.capacity == 0 ? 4 : (node.capacity > UINT32_MAX / 2 ? UINT32_MAX : node.capacity * 2));
}

// Gives a container room for count items in all, in one step.
template <class T>
void reserveItems(Document& doc, T*& items, Node& node, std::size_t count) {
    // The count is a total, not an addition, and a container is never shrunk. With 3 items,
    // capacity 4 and a count of 10, the new capacity is exactly 10.
    if (count <= node.capacity) return;
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        throw Exception("JSON container too large");
    }
    regrow(doc, items, node, static_cast<std::uint32_t>(count));
}

// Turns the node into an empty container whatever it held before. The old items are not handed
// back as spares.
void makeContainer(Node& node, Type type) {
    node.type = type;
    node.isText = false;
    node.size = 0;
    node.capacity = 0;
    node.elements = nullptr;
}

// A linear search in member order, so the first of several members with one name is found. A
// missing node and a value that is not an object both count as not found.
const Node* findMember(const Node* node, std::string_view name) {
    if (node == nullptr || node->type != Type::Object) return nullptr;
    for (std::uint32_t i = 0; i < node->size; ++i) {
        const Member& m = node->members[i];
        if (m.keySize == name.size() && std::memcmp(m.key, name.data(), name.size()) == 0) {
            return m.value;
        }
    }
    return nullptr;
}

}  // namespace

namespace detail {

// Follows the JSON grammar from left to right without converting anything, so size and precision
// have no limit. "-0.5e+3" passes; "+1", ".5", "1." and "1e" fail.
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && text[i] == '-') ++i;
    if (!digit(i)) return false;
    // A leading zero stands alone: in "01" the scan stops at index 1 and the final comparison with
    // the length 2 rejects it.
    if (text[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

// One chunk holding all the text of chunks, in target's arena.
TextChunk* copyChunks(Document& target, const TextChunk* chunks) {
    // The first pass adds up the sizes so that a single allocation holds everything; the second
    // joins the texts in order. A list without chunks gives one chunk of size 0.
    std::size_t total = 0;
    for (const TextChunk* c = chunks; c != nullptr; c = c->next) total += c->size;
    void* memory = target.arena.allocate(sizeof(TextChunk) + total, alignof(TextChunk));
    auto* copy = new (memory) TextChunk{nullptr, total};
    char* p = copy->bytes();
    for (const TextChunk* c = chunks; c != nullptr; c = c->next) {
        std::memcpy(p, c->bytes(), c->size);
        p += c->size;
    }
    return copy;
}

// Copies the whole tree below source with a stack of its own instead of recursion. The top node is
// returned by value and its descendants live in target's arena, so the caller decides when the
// result replaces anything; if the copy throws, no existing value has changed.
Node copyInto(Document& target, const Node& source, bool sameDocument) {
    // A container being copied: next is the index of its first item not yet copied.
    struct Frame {
        const Node* src;
        Node* dst;
        std::uint32_t next;
    };
    std::vector<Frame> stack;
    auto text = [&](const char* p, std::uint32_t size) {
        // Text is shared within a document, because storing a new value writes a new text and
        // leaves the old bytes alone.
        return sameDocument ? p : target.arena.copy(p, size);
    };
    // Copies a scalar completely, or sets up a container and schedules its items.
    auto begin = [&](const Node& src, Node& dst) {
        dst.type = src.type;
        dst.boolean = src.boolean;
        dst.isText = src.isText;
        dst.size = src.size;
        // Stays 0 for scalars and arrays held as text, which own no item array that could later be
        // handed out as a spare.
        dst.capacity = 0;
        if (src.isText) {
            // Chunks are never changed once written, so a copy in the same
            // document shares them.
            dst.chunks = sameDocument ? src.chunks : copyChunks(target, src.chunks);
            return;
        }
        switch (src.type) {
            case Type::Null:
            case Type::Boolean:
                dst.text = nullptr;
                return;
            case Type::Number:
            case Type::String:
                dst.text = text(src.text, src.size);
                return;
            case Type::Array:
                dst.elements =
                    src.size == 0 ? nullptr : target.arena.allocateArray<Node*>(src.size);
                break;
            case Type::Object:
                dst.members =
                    src.size == 0 ? nullptr : target.arena.allocateArray<Member>(src.size);
                break;
        }
        // The copy gets its own item array of exactly the needed length, even within one document,
        // so growing one of the two leaves the other alone.
        dst.capacity = src.size;
        // The stack holds one frame for each open container, so its size is the nesting depth; the
        // check comes before the container that would be one too many is pushed.
        if (stack.size() >= std::size_t(kMaxDepth)) {
            throw Exception("JSON nested deeper than " + std::to_string(kMaxDepth) +
                            " levels cannot be copied");
        }
        stack.push_back({&src, &dst, 0});
    };

    Node result;
    begin(source, result);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.src->size) {
            stack.pop_back();
            continue;
        }
        // The index advances before the child is started, since pushing the child's frame may move
        // the stack's storage.
        const std::uint32_t i = top.next++;
        Node* child = target.newNode();
        const Node* srcChild;
        if (top.src->type == Type::Array) {
            top.dst->elements[i] = child;
            srcChild = top.src->elements[i];
        } else {
            const Member& m = top.src->members[i];
            top.dst->members[i] = Member{text(m.key, m.keySize), m.keySize, child};
            srcChild = m.value;
        }
        begin(*srcChild, *child);  // may push: top is not used after this
    }
    return result;
}

}  // namespace detail

// ---- JsonNumber, JsonString, JsonBoolean -----------------------------------

std::string_view JsonNumber::text() const {
    // A value of the wrong type arrives here without a node and reads as an empty text.
    return node_ == nullptr ? std::string_view() : node_->view();
}
std::string_view JsonString::view() const {
    return node_ == nullptr ? std::string_view() : node_->view();
}
bool JsonBoolean::getValue() const {
    return node_ != nullptr && node_->boolean;
}

// ---- JsonUnit: lifetime ------------------------------------------------------

JsonUnit::JsonUnit() : doc_(new Document), node_(&doc_->root), writable_(true) {
    // The new document belongs to this handle alone, so the count is set directly; further handles
    // add to it through retain.
    doc_->refs = 1;
}

JsonUnit::JsonUnit(Document* doc, Node* node, bool writable)
    : doc_(doc), node_(node), writable_(writable) {
    detail::retain(doc_);
}

JsonUnit::~JsonUnit() {
    detail::release(doc_);
}

// Copying a handle gives a second handle to the same node, so a write through one shows in the
// other. Assigning to an existing unit copies the value instead.
JsonUnit::JsonUnit(const JsonUnit& other)
    : doc_(other.doc_), node_(other.node_), writable_(other.writable_) {
    detail::retain(doc_);
}

JsonUnit::JsonUnit(JsonUnit&& other) noexcept
    : doc_(other.doc_), node_(other.node_), writable_(other.writable_) {
    // The reference moves along with the pointers, so the count stays as it is. The emptied handle
    // reads as null and refuses writes.
    other.doc_ = nullptr;
    other.node_ = nullptr;
    other.writable_ = false;
}

// Points this handle at other's value, where assignment would copy the value into the current
// node. Retaining comes first: if both handles are in the same document, releasing first could
// drop its last reference.
void JsonUnit::share(const JsonUnit& other) {
    detail::retain(other.doc_);
    detail::release(doc_);
    doc_ = other.doc_;
    node_ = other.node_;
    writable_ = other.writable_;
}

JsonUnit& JsonUnit::operator=(const JsonUnit& other) {
    // Assigning a unit to itself does nothing, even for a read-only one, as the check for writing
    // comes after.
    if (this == &other) return *this;
    requireWritable();
    if (other.node_ == nullptr) {
        *node_ = Node();
    } else if (other.node_ != node_) {
        // The copy is complete before the target changes, so copying a unit
        // into one of its own members is safe.
        *node_ = detail::copyInto(*doc_, *other.node_, other.doc_ == doc_);
    }
    return *this;
}

JsonUnit& JsonUnit::operator=(const JsonArray& array) {
    // The value is only read through this handle, so it is made read-only; the assignment below
    // then copies the array.
    JsonUnit source(array.owner_.doc_, array.node_, false);
    // An array handle holds the node, not its elements, and the node may have been given another
    // type since. Such a source counts as missing, and the target becomes null.
    if (array.node_ != nullptr && array.node_->type != Type::Array) source.node_ = nullptr;
    return *this = source;
}

void JsonUnit::requireWritable() const {
    if (!isWritable()) throw Exception("cannot write to a read-only JSON unit");
}

// ---- JsonUnit: arrays held as text -------------------------------------------

void JsonUnit::expandText(Document& doc, Node& node) {
    // Replaces the node's content but not the node, so handles to the array stay valid. Calling it
    // for any other value costs only this test.
    if (!node.isText) return;
    std::string text;
    for (const TextChunk* c = node.chunks; c != nullptr; c = c->next)
        text.append(c->bytes(), c->size);
    // The text is what the stream wrote, so it parses back to the values
    // written, and the elements written again give the same text.
    JsonInputStream parsed(text);
    // The text and the parsed document repeat content of doc, so they are wiped too when doc is.
    if (doc.arena.wipesOnRelease()) {
        parsed.unit().wipeOnRelease();
        ctk::wipeString(text);
    }
    // The parsed values belong to another document that ends with this function, so every text is
    // copied into doc.
    node = detail::copyInto(doc, *parsed.unit().node_, false);
}

namespace {

// Expands every array held as text under root, for the pretty form.
void expandAllText(Document& doc, Node& root, void (*expand)(Document&, Node&)) {
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
        Node& node = *pending.back();
        pending.pop_back();
        // Must come before the items are listed: an array held as text has no element nodes until
        // it is expanded.
        expand(doc, node);
        if (node.type == Type::Array) {
            for (std::uint32_t i = 0; i < node.size; ++i) pending.push_back(node.elements[i]);
        } else if (node.type == Type::Object) {
            for (std::uint32_t i = 0; i < node.size; ++i) pending.push_back(node.members[i].value);
        }
    }
}

}  // namespace

// ---- JsonUnit: reading -------------------------------------------------------

Type JsonUnit::type() const {
    return node_ == nullptr ? Type::Null : node_->type;
}
bool JsonUnit::isNull() const {
    // Also true for a member that find() did not find, so a missing member and an explicit null
    // look the same here.
    return type() == Type::Null;
}
bool JsonUnit::isWritable() const {
    return writable_ && node_ != nullptr;
}

// Never adds anything: a missing member gives a handle without a node, on which further lookups
// also find nothing.
JsonUnit JsonUnit::find(std::string_view name) const {
    const Node* member = findMember(node_, name);
    if (member == nullptr) return JsonUnit(nullptr, nullptr, false);
    // The handle passes on its own permission, so a member found through a read-only unit cannot
    // be written, despite the cast.
    return JsonUnit(doc_, const_cast<Node*>(member), writable_);
}

// Only null turns into an object by itself; a number, string, boolean or array throws rather than
// lose its value. The caller has checked that there is a node.
void JsonUnit::becomeObjectFor(std::string_view name) {
    if (node_->type == Type::Null) makeContainer(*node_, Type::Object);
    if (node_->type != Type::Object) {
        throw Exception("cannot add member \"" + std::string(name) +
                        "\" to a JSON value that is not an object");
    }
}

JsonUnit JsonUnit::addMember(const char* key, std::uint32_t keySize) {
    reserveOneMore(*doc_, node_->members, *node_);
    Node* value = doc_->newNode();
    // The size grows only once there is both space and a value node, so an error before this
    // leaves the object as it was.
    node_->members[node_->size++] = Member{key, keySize, value};
    // An estimate of the output size, not a measurement: a key of 6 bytes adds 10, and escapes are
    // not counted.
    doc_->builtSize += keySize + 4;  // quotes, colon, comma
    return JsonUnit(doc_, value, true);
}

// On a writable unit a lookup adds the member if it is missing, even if nothing is stored in it
// afterwards; on a read-only one it behaves like find().
JsonUnit JsonUnit::operator[](std::string_view name) {
    if (!isWritable()) return find(name);
    becomeObjectFor(name);
    if (const Node* member = findMember(node_, name)) {
        return JsonUnit(doc_, const_cast<Node*>(member), true);
    }
    const std::uint32_t keySize = checkedSize(name.size());
    // The caller's name may be gone after the call, so the document keeps its own copy.
    return addMember(doc_->arena.copy(name.data(), keySize), keySize);
}

// Skips the search for an existing member, so building an object of n members does not cost n
// searches. The key bytes are not copied either and must outlive the document.
JsonUnit JsonUnit::appendMember(StaticKey name) {
    const std::string_view key = name.view();
    requireWritable();
    becomeObjectFor(key);
    // Checked only where assertions are enabled. Without them a repeated name is stored twice, and
    // lookups find the first.
    assert(findMember(node_, key) == nullptr && "member appended twice");
    return addMember(key.data(), checkedSize(key.size()));
}

void JsonUnit::reserveMembers(std::size_t count) {
    requireWritable();
    if (node_->type == Type::Null) makeContainer(*node_, Type::Object);
    if (node_->type != Type::Object) {
        throw Exception("cannot reserve members in a JSON value that is not an object");
    }
    // The count includes members already there: with 3 present, reserving 5 leaves space for 2
    // more.
    reserveItems(*doc_, node_->members, *node_, count);
}

JsonNumber JsonUnit::numberValue() const {
    // There is no conversion: the string "12" has no number value, and its text() is empty.
    return JsonNumber(type() == Type::Number ? node_ : nullptr);
}
JsonString JsonUnit::stringValue() const {
    return JsonString(type() == Type::String ? node_ : nullptr);
}
JsonBoolean JsonUnit::booleanValue() const {
    return JsonBoolean(type() == Type::Boolean ? node_ : nullptr);
}

JsonArray JsonUnit::arrayValue() {
    if (!isWritable()) return static_cast<const JsonUnit&>(*this).arrayValue();
    // Asking a writable unit for its array replaces any other value with an empty array. Use the
    // const form to look without changing; it returns an array without a node instead.
    if (node_->type != Type::Array) makeContainer(*node_, Type::Array);
    return JsonArray(doc_, node_, true);
}

JsonArray JsonUnit::arrayValue() const {
    if (type() != Type::Array) return JsonArray();
    return JsonArray(doc_, node_, writable_);
}

std::size_t JsonUnit::size() const {
    // Elements held as text can be counted only after expansion, so this const call may write to
    // the node and allocate in the document. Threads sharing the document must not rely on it
    // being a pure read.
    if (node_ != nullptr && node_->isText) expandText(*doc_, *node_);
    const Type t = type();
    return t == Type::Array || t == Type::Object ? node_->size : 0;
}

void JsonUnit::forEachMemberImpl(void (*visit)(void*, std::string_view, const JsonUnit&),
                                 void* ctx) const {
    if (type() != Type::Object) return;
    // The count is fixed up front and members are re-read by index, so a
    // visitor that adds members neither loops forever nor reads freed storage.
    const std::uint32_t count = node_->size;
    for (std::uint32_t i = 0; i < count; ++i) {
        // This reference may not outlive the visit, because adding a member can move the array.
        // Everything needed from it is taken before the visitor runs.
        const Member& m = node_->members[i];
        JsonUnit value(doc_, m.value, writable_);
        visit(ctx, std::string_view(m.key, m.keySize), value);
    }
}

// ---- JsonUnit: writing -------------------------------------------------------

void JsonUnit::storeText(Type type, std::string_view text) {
    // The checks and the copy come before the first change to the node, so an exception leaves the
    // old value whole, and text may be a view of this very value.
    requireWritable();
    const std::uint32_t size = checkedSize(text.size());
    const char* copy = doc_->arena.copy(text.data(), size);
    doc_->builtSize += size + 2;  // quotes of a string
    node_->type = type;
    node_->boolean = false;
    node_->isText = false;
    node_->size = size;
    node_->capacity = 0;
    node_->text = copy;
}

template <class T>
JsonUnit& JsonUnit::storeInteger(T value) {
    // Enough for every integer type here, as 64-bit values take at most 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    storeText(Type::Number, std::string_view(buffer, std::size_t(result.ptr - buffer)));
    return *this;
}

JsonUnit& JsonUnit::operator<<(bool value) {
    // Needed before the reset, which would write through a null pointer for a handle without a
    // node.
    requireWritable();
    *node_ = Node();
    node_->type = Type::Boolean;
    node_->boolean = value;
    return *this;
}
// Stored as the character's code, so '0' becomes the number 48.
JsonUnit& JsonUnit::operator<<(char value) {
    return storeInteger(int(value));
}
JsonUnit& JsonUnit::operator<<(signed char value) {
    return storeInteger(int(value));
}
JsonUnit& JsonUnit::operator<<(unsigned char value) {
    return storeInteger(unsigned(value));
}
JsonUnit& JsonUnit::operator<<(short value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(unsigned short value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(int value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(unsigned value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(long value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(unsigned long value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(long long value) {
    return storeInteger(value);
}
JsonUnit& JsonUnit::operator<<(unsigned long long value) {
    return storeInteger(value);
}

JsonUnit& JsonUnit::operator<<(const String& value) {
    storeText(Type::String, value);
    return *this;
}
JsonUnit& JsonUnit::operator<<(const char* value) {
    // A null pointer is stored as an empty string; use setNull() for a JSON null.
    storeText(Type::String, value == nullptr ? std::string_view() : std::string_view(value));
    return *this;
}
JsonUnit& JsonUnit::operator<<(const std::string& value) {
    storeText(Type::String, value);
    return *this;
}
JsonUnit& JsonUnit::operator<<(std::string_view value) {
    storeText(Type::String, value);
    return *this;
}

// Keeps the digits exactly as given, so "1.50" is not shortened and a long decimal loses nothing.
// The check keeps text that is not a number from being written without quotes.
JsonUnit& JsonUnit::setNumberText(std::string_view text) {
    if (!detail::isJsonNumber(text)) {
        throw Exception("not a JSON number: \"" + std::string(text) + "\"");
    }
    storeText(Type::Number, text);
    return *this;
}

JsonUnit& JsonUnit::setNull() {
    requireWritable();
    *node_ = Node();
    return *this;
}

// ---- JsonUnit: serialising --------------------------------------------------

std::string JsonUnit::toString(bool pretty, bool /*compatible*/, int indent) const {
    std::string out;
    appendTo(out, pretty, indent);
    return out;
}

namespace {

// Writes node onto out: the pretty form expands arrays held as text first,
// and a document's root reserves what its size hint says.
template <class Out>
void appendUnit(detail::Document* doc, detail::Node* node, Out& out, bool pretty, int indent,
                void (*expand)(Document&, Node&)) {
    if (node == nullptr) {
        out.append("null", 4);
        return;
    }
    // This changes the stored form of arrays in the document, not their values, and lasts beyond
    // the call.
    if (pretty && doc != nullptr) expandAllText(*doc, *node, expand);
    // The sizes describe the whole document, so for a value further down they could reserve far
    // too much.
    if (doc != nullptr && node == &doc->root) {
        const std::size_t hint = std::max(doc->sourceSize, doc->builtSize);
        // For a source of 1000 bytes, 200 built bytes and 50 bytes already in out, this reserves
        // 1066. The hint may be too low; it only saves reallocations.
        if (hint != 0) out.reserve(out.size() + hint + 16);
    }
    detail::write(node, out, pretty, indent < 0 ? 0 : indent);
}

}  // namespace

void JsonUnit::appendTo(std::string& out, bool pretty, int indent) const {
    appendUnit(doc_, node_, out, pretty, indent, &JsonUnit::expandText);
}

void JsonUnit::appendTo(TextBuffer& out, bool pretty, int indent) const {
    appendUnit(doc_, node_, out, pretty, indent, &JsonUnit::expandText);
}

// ---- TextBuffer ---------------------------------------------------------------

void TextBuffer::reserve(std::size_t capacity) {
    // Never shrinks, so asking for less than there is keeps the buffer and its content.
    if (capacity <= capacity_) return;
    // Not zero-filled: only the written bytes are ever read.
    auto grown = std::make_unique_for_overwrite<char[]>(capacity + 1);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    // Leaves out the extra byte allocated above, so release() has a place for its final zero even
    // when the buffer is full.
    capacity_ = capacity;
}

void TextBuffer::append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    // Comparing with the free space avoids an addition that could overflow. With capacity 100 and
    // size 90, 20 more bytes double it to 200, while 500 more give exactly 590. The bytes must not
    // lie in this buffer, since growing frees the old one.
    if (capacity_ - size_ < count) reserve(std::max(size_ + count, 2 * capacity_));
    std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
}

void TextBuffer::resize(std::size_t size) {
    // Only cuts off the end; a larger size is ignored, as the bytes up to it were never written.
    if (size < size_) size_ = size;
}

std::unique_ptr<char[]> TextBuffer::release() {
    // A buffer that never held anything still gives a valid empty C string instead of null.
    if (!data_) data_ = std::make_unique<char[]>(1);
    data_[size_] = '\0';
    // The size is lost here, so a caller who needs it reads it first. With both counts at zero the
    // next append allocates afresh.
    size_ = 0;
    capacity_ = 0;
    return std::move(data_);
}

// Gives the plain content of a scalar: a string comes without quotes or escapes, while arrays and
// objects come as compact JSON text. Null and a missing value both give an empty string.
const JsonUnit& operator>>(const JsonUnit& unit, std::string& out) {
    switch (unit.type()) {
        case Type::Null:
            out.clear();
            break;
        case Type::Boolean:
            out = unit.booleanValue().getValue() ? "true" : "false";
            break;
        case Type::Number:
            out.assign(unit.numberValue().text());
            break;
        case Type::String:
            out.assign(unit.stringValue().view());
            break;
        case Type::Array:
        case Type::Object:
            out = unit.toString(false, true, 0);
            break;
    }
    return unit;
}

// ---- JsonArray ---------------------------------------------------------------

std::size_t JsonArray::size() const {
    if (node_ != nullptr) JsonUnit::expandText(*owner_.doc_, *node_);
    // The type is tested on every call, because the node may have been overwritten through another
    // handle since this array was obtained.
    return node_ != nullptr && node_->type == Type::Array ? node_->size : 0;
}

JsonUnit JsonArray::at(std::size_t i) const {
    // size() also expands an array held as text, so the element pointers exist by the time they
    // are read below. An index past the end gives a null unit, not an exception.
    if (i >= size()) return JsonUnit(nullptr, nullptr, false);
    return JsonUnit(owner_.doc_, node_->elements[i], owner_.writable_);
}

JsonUnit JsonArray::addNew() {
    owner_.requireWritable();
    if (node_ == nullptr || node_->type != Type::Array) {
        throw Exception("cannot add an element to a JSON value that is not an array");
    }
    Document& doc = *owner_.doc_;
    // New elements go behind the existing ones, so those must be real nodes first. The first
    // addition to an array held as text therefore costs a parse of all of it.
    JsonUnit::expandText(doc, *node_);
    Node* element = doc.newNode();
    reserveOneMore(doc, node_->elements, *node_);
    node_->elements[node_->size++] = element;
    doc.builtSize += 3;  // comma, and the braces of a record
    return JsonUnit(owner_.doc_, element, true);
}

void JsonArray::reserve(std::size_t count) {
    owner_.requireWritable();
    if (node_ == nullptr || node_->type != Type::Array) {
        throw Exception("cannot add an element to a JSON value that is not an array");
    }
    JsonUnit::expandText(*owner_.doc_, *node_);
    // The count is the total number of elements, including those already in the array.
    reserveItems(*owner_.doc_, node_->elements, *node_, count);
}

void JsonArray::add(const JsonUnit& value) {
    owner_.requireWritable();
    if (node_ == nullptr || node_->type != Type::Array) {
        throw Exception("cannot add an element to a JSON value that is not an array");
    }
    // Copy first: value may be this very array.
    Node copy = value.node_ == nullptr
                    ? Node()
                    : detail::copyInto(*owner_.doc_, *value.node_, value.doc_ == owner_.doc_);
    // Adding [1,2] to itself gives [1,2,[1,2]], as the copy was taken before this element existed.
    // If copying throws, the array has not grown.
    JsonUnit element = addNew();
    *element.node_ = copy;
}

}  // namespace ctk::json
