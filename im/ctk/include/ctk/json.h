// JSON document model of the toolkit.
//
// A parsed or built document lives in one arena; JsonUnit is a small handle
// (document pointer + node pointer) into it, and the document is released when
// its last handle goes.  Handles are cheap to copy and copying SHARES the value.
// Reference counts are not atomic: a document and all of its handles belong to
// one thread at a time (every request and every notification is built and
// serialised on the thread that made it).
//
// Writability is a property of the handle. Units made by the default
// constructor (and members/elements reached from them) are writable: indexing
// by name creates the member, operator<< stores a value, arrayValue() turns
// the unit into an array. Units of a parsed document are read-only: indexing
// by name only looks up, and a missing member (or a lookup on a non-object)
// yields a null unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ctk/string.h"

namespace ctk::json {

// Base of the toolkit's exceptions; msg says what went wrong.
class Exception {
  public:
    explicit Exception(std::string message) : msg(std::move(message)) {}
    virtual ~Exception() = default;
    const std::string& what() const { return msg; }
    std::string msg;
};

// Thrown by JsonInputStream for text that is not JSON, and for documents
// nested deeper than kMaxDepth. msg names the problem and its byte offset.
class DecodeException : public Exception {
  public:
    using Exception::Exception;
};

// Arrays and objects nested deeper than this are refused while parsing, and
// never built, copied or serialised deeper than this either.
inline constexpr int kMaxDepth = 256;

enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

namespace detail {
struct Document;
struct Node;
}  // namespace detail

class JsonUnit;

// A number as written in the text it came from (12.50 stays "12.50").
class JsonNumber {
  public:
    JsonNumber() = default;
    explicit operator bool() const { return node_ != nullptr; }
    std::string_view text() const;
    std::string getValue() const { return std::string(text()); }

  private:
    friend class JsonUnit;
    explicit JsonNumber(const detail::Node* node) : node_(node) {}
    const detail::Node* node_ = nullptr;
};

class JsonString {
  public:
    JsonString() = default;
    explicit operator bool() const { return node_ != nullptr; }
    std::string_view view() const;
    std::string getValue() const { return std::string(view()); }

  private:
    friend class JsonUnit;
    explicit JsonString(const detail::Node* node) : node_(node) {}
    const detail::Node* node_ = nullptr;
};

class JsonBoolean {
  public:
    JsonBoolean() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool getValue() const;

  private:
    friend class JsonUnit;
    explicit JsonBoolean(const detail::Node* node) : node_(node) {}
    const detail::Node* node_ = nullptr;
};

// A handle to an array value; invalid (false) when the unit was no array.
class JsonArray;

// A member name that lives as long as the program: a string literal. Members
// added under it refer to its bytes instead of copying them. The constructor
// runs at compile time, which only an object of static storage satisfies, so
// a name in a local buffer does not compile. The name ends at its first zero.
class StaticKey {
  public:
    template <std::size_t N>
    consteval StaticKey(const char (&text)[N]) : text_(text), size_(0), plain_(true) {
        for (; size_ + 1 < N && text[size_] != '\0'; ++size_) {
            const unsigned char c = static_cast<unsigned char>(text[size_]);
            if (c < 0x20 || c == '"' || c == '\\') plain_ = false;
        }
    }
    // The same from a pointer to a string literal, in a constant expression
    // (a name picked from a table at compile time).
    consteval explicit StaticKey(const char* text) : text_(text), size_(0), plain_(true) {
        for (; text[size_] != '\0'; ++size_) {
            const unsigned char c = static_cast<unsigned char>(text[size_]);
            if (c < 0x20 || c == '"' || c == '\\') plain_ = false;
        }
    }
    std::string_view view() const { return {text_, size_}; }
    // True when the name is written as it stands (nothing to escape).
    bool plain() const { return plain_; }

  private:
    const char* text_;
    std::size_t size_;
    bool plain_;
};

// A text written into memory of its own and handed over whole: release()
// gives the zero-terminated bytes as an array the taker frees with delete[],
// so a large text is written once instead of written and then copied.
class TextBuffer {
  public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    std::size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    // Room for at least capacity bytes of text in all (and the zero).
    void reserve(std::size_t capacity);
    void append(const char* bytes, std::size_t count);
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push_back(char c) { append(&c, 1); }
    // Drops the bytes from size on (size no larger than the text).
    void resize(std::size_t size);
    // The text, zero-terminated (an empty text is one zero byte); the
    // buffer is empty afterwards.
    std::unique_ptr<char[]> release();

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes of text the array holds, the zero aside
};

class JsonUnit {
  public:
    // A fresh, writable null unit heading a new document of its own.
    JsonUnit();
    ~JsonUnit();
    // Shares the value.
    JsonUnit(const JsonUnit& other);
    JsonUnit(JsonUnit&& other) noexcept;
    // Copies the value of other into this unit (deep copy; other is unchanged).
    // On a read-only unit this throws Exception.
    JsonUnit& operator=(const JsonUnit& other);
    // Copies the array's value into this unit (deep copy), as above.
    JsonUnit& operator=(const JsonArray& array);
    // Makes this handle refer to other's value (no copy).
    void share(const JsonUnit& other);

    Type type() const;
    bool isNull() const;
    bool isObject() const { return type() == Type::Object; }
    bool isWritable() const;

    // Read: member by name, or a null unit. Write (writable unit): the member,
    // created (appended in insertion order) when missing; a null unit becomes
    // an object first. Indexing a writable non-object throws Exception.
    JsonUnit operator[](std::string_view name);
    // Never creates: the member, or a null unit.
    JsonUnit operator[](std::string_view name) const { return find(name); }
    JsonUnit find(std::string_view name) const;
    // Writable unit: appends a member the caller knows the object does not
    // hold yet, without looking among the members already there (a record
    // writer names each member once); a null unit becomes an object first.
    // The name is referenced, not copied. Appending a name the object holds
    // is a caller's fault (checked by an assertion in debug builds); the
    // object would then hold it twice. A read-only unit or a non-object
    // throws Exception.
    JsonUnit appendMember(StaticKey name);
    // Writable unit: makes room for count members in all, so that an object
    // whose size is known grows once; a null unit becomes an object first.
    void reserveMembers(std::size_t count);

    JsonNumber numberValue() const;
    JsonString stringValue() const;
    JsonBoolean booleanValue() const;
    // Read-only unit: the array, or an invalid JsonArray. Writable unit: turns
    // a non-array unit into an empty array first.
    JsonArray arrayValue();
    JsonArray arrayValue() const;

    // Number of members of an object, elements of an array, else 0.
    std::size_t size() const;
    // Visits an object's members in insertion order: f(std::string_view name, JsonUnit value).
    template <class F>
    void forEachMember(F&& f) const;

    // Storing values (writable units only; read-only units throw Exception).
    JsonUnit& operator<<(bool value);
    JsonUnit& operator<<(char value);  // written as the number of its code
    JsonUnit& operator<<(signed char value);
    JsonUnit& operator<<(unsigned char value);
    JsonUnit& operator<<(short value);
    JsonUnit& operator<<(unsigned short value);
    JsonUnit& operator<<(int value);
    JsonUnit& operator<<(unsigned value);
    JsonUnit& operator<<(long value);
    JsonUnit& operator<<(unsigned long value);
    JsonUnit& operator<<(long long value);
    JsonUnit& operator<<(unsigned long long value);
    JsonUnit& operator<<(const String& value);
    JsonUnit& operator<<(const char* value);
    JsonUnit& operator<<(const std::string& value);
    JsonUnit& operator<<(std::string_view value);
    // Stores a number given by its text, which must be a valid JSON number.
    JsonUnit& setNumberText(std::string_view text);
    JsonUnit& setNull();

    // Serialises the unit. The system always passes (false, true, 0):
    // pretty = false gives the compact form; asciiOnly = true is accepted for
    // compatibility and bytes are written as they are (see docs); indent is
    // the starting indentation of the pretty form.
    std::string toString(bool pretty = false, bool compatible = true, int indent = 0) const;
    void appendTo(std::string& out, bool pretty = false, int indent = 0) const;
    void appendTo(TextBuffer& out, bool pretty = false, int indent = 0) const;

    // Marks the whole document this unit belongs to, so that its memory is
    // overwritten with zeros when the last handle goes: for documents that
    // hold secrets. Changes no value, so read-only units take it too.
    void wipeOnRelease() const;

  private:
    friend class JsonArray;
    friend class JsonInputStream;
    friend class JsonRecordStream;
    JsonUnit(detail::Document* doc, detail::Node* node, bool writable);
    void requireWritable() const;
    void becomeObjectFor(std::string_view name);
    // Turns an array held as text (JsonRecordStream) into element nodes;
    // other nodes are left as they are.
    static void expandText(detail::Document& doc, detail::Node& node);
    JsonUnit addMember(const char* key, std::uint32_t keySize);
    void storeText(Type type, std::string_view text);
    template <class T>
    JsonUnit& storeInteger(T value);
    void forEachMemberImpl(void (*visit)(void*, std::string_view, const JsonUnit&),
                           void* ctx) const;

    detail::Document* doc_ = nullptr;
    detail::Node* node_ = nullptr;
    bool writable_ = true;
};

class JsonArray {
  public:
    JsonArray() = default;
    explicit operator bool() const { return node_ != nullptr; }
    std::size_t size() const;
    // Element i, or a null unit when i is out of range.
    JsonUnit at(std::size_t i) const;
    // Appends a copy of value.
    void add(const JsonUnit& value);
    // Appends a null element and returns a writable handle to it (no copy).
    JsonUnit addNew();
    // Makes room for count elements in all, so that an array whose length is
    // known grows once.
    void reserve(std::size_t count);

  private:
    friend class JsonUnit;
    JsonArray(detail::Document* doc, detail::Node* node, bool writable)
        : owner_(doc, node, writable), node_(node) {}
    JsonUnit owner_{nullptr, nullptr, false};  // keeps the document alive
    detail::Node* node_ = nullptr;
};

// Parses a zero-terminated text on construction; throws DecodeException.
class JsonInputStream {
  public:
    explicit JsonInputStream(const char* text);
    JsonInputStream(const char* text, std::size_t length);
    // Parses exactly the bytes of text (a std::string converts to it).
    explicit JsonInputStream(std::string_view text);
    // The root, read-only.
    const JsonUnit& unit() const { return root_; }
    JsonUnit operator[](std::string_view name) const { return root_.find(name); }

  private:
    static JsonUnit parse(const char* text, std::size_t length);
    JsonUnit root_;
};

// The unit's text: a string's value, a number's text, "true"/"false", ""
// for null, and the serialised form of arrays and objects.
const JsonUnit& operator>>(const JsonUnit& unit, std::string& out);

template <class F>
void JsonUnit::forEachMember(F&& f) const {
    forEachMemberImpl([](void* ctx, std::string_view name,
                         const JsonUnit& value) { (*static_cast<F*>(ctx))(name, value); },
                      &f);
}

}  // namespace ctk::json
