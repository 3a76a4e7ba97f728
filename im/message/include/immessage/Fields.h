// The generic codec of messages and records.
//
// Every message and record lists its members once, through a static visit()
// that calls v("json_name", member) for each member in declaration order (see
// Declare.h). The JSON form, the decoding, equality and the type names of the
// documentation all walk that list:
//
//   fields::writeObject(msg, out)   members into out, an object, in order
//   fields::readObject(msg, in)     members from an object; a missing member,
//                                   or one of the wrong JSON type or out of
//                                   range, keeps its value
//   fields::equal(a, b)             member by member
//   fields::wipe(msg)               every text and byte member overwritten
//                                   with zeros and emptied (secrets)
//   fields::addDecodeCost<T>(in, c) what readObject would build from in and
//                                   what writeObject would then write, at
//                                   most, without building either
//   fields::typeName<T>()           "string", "int32", "list<UserInfo>", ...
//
// Member kinds and their JSON form: std::string (string, any bytes), bool
// (true/false), every integer width (number, exact), enums (their underlying
// integer), std::vector (array), records (object) and Binary (Base64 text).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ctk/json.h"
#include "ctk/wipe.h"
#include "immessage/Binary.h"

namespace immessage::fields {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Records and messages: classes with a member list.
template <class T>
concept Described = requires {
    T::kTypeName;
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
void writeObject(const T& object, ctk::json::JsonUnit& out);
template <class T>
void readObject(T& object, const ctk::json::JsonUnit& in);

namespace detail {

// An empty member list still yields an object, never a null.
void makeEmptyObject(ctk::json::JsonUnit& out);

template <Integer T>
bool parseInteger(std::string_view text, T& out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty()) return false;
    out = value;
    return true;
}

template <class T>
void writeValue(ctk::json::JsonUnit& unit, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || Integer<T>) {
        unit << value;
    } else if constexpr (std::is_enum_v<T>) {
        unit << static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_same_v<T, Binary>) {
        unit << base64::encode(value.bytes);
    } else if constexpr (IsVector<T>::value) {
        ctk::json::JsonArray array = unit.arrayValue();
        for (const auto& element : value) {
            ctk::json::JsonUnit slot = array.addNew();
            writeValue(slot, element);
        }
    } else {
        static_assert(Described<T>, "unsupported member type");
        writeObject(value, unit);
    }
}

// True when unit held a value of the member's JSON type (and range); only
// then is value changed.
template <class T>
bool readValue(const ctk::json::JsonUnit& unit, T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        const ctk::json::JsonString text = unit.stringValue();
        if (!text) return false;
        value.assign(text.view());
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        const ctk::json::JsonBoolean flag = unit.booleanValue();
        if (!flag) return false;
        value = flag.getValue();
        return true;
    } else if constexpr (Integer<T>) {
        const ctk::json::JsonNumber number = unit.numberValue();
        return number && parseInteger(number.text(), value);
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw{};
        if (!readValue(unit, raw)) return false;
        value = static_cast<T>(raw);
        return true;
    } else if constexpr (std::is_same_v<T, Binary>) {
        const ctk::json::JsonString text = unit.stringValue();
        return text && base64::decode(text.view(), value.bytes);
    } else if constexpr (IsVector<T>::value) {
        // All or nothing: one unreadable element leaves the whole list as it was.
        const ctk::json::JsonArray array = unit.arrayValue();
        if (!array) return false;
        T elements(array.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!readValue(array.at(i), elements[i])) return false;
        }
        value = std::move(elements);
        return true;
    } else {
        static_assert(Described<T>, "unsupported member type");
        if (!unit.isObject()) return false;
        readObject(value, unit);
        return true;
    }
}

}  // namespace detail

template <class T>
void writeObject(const T& object, ctk::json::JsonUnit& out) {
    T::visit(object, [&out](const char* name, const auto& member) {
        ctk::json::JsonUnit slot = out[name];
        detail::writeValue(slot, member);
    });
    if (!out.isObject()) detail::makeEmptyObject(out);
}

template <class T>
void readObject(T& object, const ctk::json::JsonUnit& in) {
    if (!in.isObject()) return;
    T::visit(object, [&in](const char* name, auto& member) {
        const ctk::json::JsonUnit unit = in.find(name);
        if (!unit.isNull()) detail::readValue(unit, member);
    });
}

// What decoding one object builds and what writing it back produces, as
// upper bounds: `memory` counts the decoded members (the object's own size
// excluded: its owner counts it) and the heap blocks of their texts and
// lists; `text` the bytes of the compact JSON form writeObject then writes;
// `nodes` the values of that form (members and list elements).
struct DecodeCost {
    std::size_t memory = 0;
    std::size_t text = 0;
    std::size_t nodes = 0;
};

namespace detail {

// Bytes a string takes in JSON text as the toolkit writes it: quotes, two
// bytes for a quote or backslash, six for a control character.
inline std::size_t jsonStringLength(std::string_view value) {
    std::size_t length = value.size() + 2;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            length += 5;
        } else if (byte == '"' || byte == '\\') {
            length += 1;
        }
    }
    return length;
}

// A std::string keeps up to this many bytes inside itself.
inline constexpr std::size_t kInlineString = 15;

inline std::size_t stringBlock(std::size_t size) {
    return size > kInlineString ? size + 1 : 0;
}

// unit is null for a member the object does not have.
template <class T>
void addValueCost(const ctk::json::JsonUnit* unit, DecodeCost& cost) {
    if constexpr (std::is_same_v<T, std::string>) {
        const ctk::json::JsonString text = unit ? unit->stringValue() : ctk::json::JsonString();
        const std::string_view value = text ? text.view() : std::string_view();
        cost.memory += stringBlock(value.size());
        cost.text += jsonStringLength(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        cost.text += 5;
    } else if constexpr (Integer<T> || std::is_enum_v<T>) {
        // A number that reads is written back with no more digits than it
        // had; any other value leaves the member 0.
        const ctk::json::JsonNumber number = unit ? unit->numberValue() : ctk::json::JsonNumber();
        cost.text += number ? std::max<std::size_t>(number.text().size(), 1) : 1;
    } else if constexpr (std::is_same_v<T, Binary>) {
        // Base64 text: decoded to at most 3/4 of its size, encoded back to at
        // most its size rounded up to whole groups.
        const ctk::json::JsonString text = unit ? unit->stringValue() : ctk::json::JsonString();
        const std::size_t size = text ? text.view().size() : 0;
        cost.memory += stringBlock(size);
        cost.text += size + 6;
    } else if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        cost.text += 2;
        const ctk::json::JsonArray array = unit ? unit->arrayValue() : ctk::json::JsonArray();
        if (!array) return;
        const std::size_t count = array.size();
        cost.memory += count * sizeof(Element);
        cost.nodes += count;
        cost.text += count;  // separators
        for (std::size_t i = 0; i < count; ++i) {
            const ctk::json::JsonUnit element = array.at(i);
            addValueCost<Element>(&element, cost);
        }
    } else {
        static_assert(Described<T>, "unsupported member type");
        cost.text += 2;
        const bool present = unit != nullptr && unit->isObject();
        static const T prototype{};
        T::visit(prototype, [unit, present, &cost](const char* name, const auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            cost.nodes += 1;
            cost.text += std::char_traits<char>::length(name) + 4;  // quotes, colon, separator
            if (!present) {
                addValueCost<Member>(nullptr, cost);
                return;
            }
            const ctk::json::JsonUnit value = unit->find(name);
            addValueCost<Member>(value.isNull() ? nullptr : &value, cost);
        });
    }
}

}  // namespace detail

template <class T>
void addDecodeCost(const ctk::json::JsonUnit& in, DecodeCost& cost) {
    detail::addValueCost<T>(&in, cost);
}

template <class T>
bool equal(const T& a, const T& b) {
    std::vector<const void*> others;
    T::visit(b, [&others](const char*, const auto& member) { others.push_back(&member); });
    std::size_t index = 0;
    bool same = true;
    T::visit(a, [&](const char*, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        if (same && !(member == *static_cast<const Member*>(others[index]))) same = false;
        ++index;
    });
    return same;
}

namespace detail {

template <class T>
void wipeValue(T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        ctk::wipeString(value);
    } else if constexpr (std::is_same_v<T, Binary>) {
        ctk::wipeString(value.bytes);
    } else if constexpr (IsVector<T>::value) {
        for (auto& item : value) wipeValue(item);
    } else if constexpr (Described<T>) {
        T::visit(value, [](const char*, auto& member) { wipeValue(member); });
    }
}

}  // namespace detail

template <class T>
void wipe(T& object) {
    T::visit(object, [](const char*, auto& member) { detail::wipeValue(member); });
}

// The member type as the protocol documentation names it.
template <class T>
std::string typeName() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (Integer<T>) {
        return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
    } else if constexpr (std::is_enum_v<T>) {
        return typeName<std::underlying_type_t<T>>();
    } else if constexpr (std::is_same_v<T, Binary>) {
        return "base64";
    } else if constexpr (IsVector<T>::value) {
        return "list<" + typeName<typename T::value_type>() + ">";
    } else {
        static_assert(Described<T>, "unsupported member type");
        return T::kTypeName;
    }
}

}  // namespace immessage::fields
