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
//                                   most, without building either (apart
//                                   from the input's own texts and numbers)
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
// upper bounds, apart from what its texts and numbers bring: `memory`
// counts the decoded object and the elements of its lists, `text` the bytes
// of the compact JSON form writeObject then writes with every text, number
// and flag at its default, `nodes` the values of that form (members and
// list elements). A value read from the input is written back in no more
// bytes than it took there, and a decoded text takes no more bytes than its
// JSON form, so a body of n bytes adds at most n to the text and about n to
// the memory (addDecodeCost leaves both to its caller). Only the lists and
// nested records of the input are visited, not its scalars.
struct DecodeCost {
    std::size_t memory = 0;
    std::size_t text = 0;
    std::size_t nodes = 0;
};

namespace detail {

template <class T>
struct IsContainer : std::bool_constant<IsVector<T>::value || Described<T>> {};

// A type's fixed share of the cost: its own size and its form with every
// member at its default, and whether it holds lists or records to visit.
struct Shape {
    std::size_t text = 0;
    std::size_t nodes = 0;
    bool nested = false;
};

template <class T>
std::size_t defaultText() {
    if constexpr (std::is_same_v<T, std::string>) {
        return 2;  // ""
    } else if constexpr (std::is_same_v<T, bool>) {
        return 5;  // false, the longer of the two
    } else if constexpr (Integer<T> || std::is_enum_v<T>) {
        return 1;
    } else if constexpr (std::is_same_v<T, Binary>) {
        return 2 + 4;  // "" and the rounding of Base64 to whole groups
    } else if constexpr (IsVector<T>::value) {
        return 2;  // []
    } else {
        return 0;  // records: see shape()
    }
}

template <class T>
const Shape& shape();

template <class T>
Shape makeShape() {
    Shape result;
    result.text = 2;  // {}
    static const T prototype{};
    T::visit(prototype, [&result](const char* name, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        result.nodes += 1;
        result.text += std::char_traits<char>::length(name) + 4;  // quotes, colon, separator
        if constexpr (Described<Member>) {
            result.text += shape<Member>().text;
            result.nodes += shape<Member>().nodes;
        } else {
            result.text += defaultText<Member>();
        }
        if constexpr (IsContainer<Member>::value) result.nested = true;
    });
    return result;
}

template <class T>
const Shape& shape() {
    static const Shape computed = makeShape<T>();
    return computed;
}

template <class T>
void addObjectCost(const ctk::json::JsonUnit& unit, DecodeCost& cost);

// The elements of a list member (its "[]" is in its owner's shape).
template <class T>
void addListCost(const ctk::json::JsonUnit& unit, DecodeCost& cost) {
    using Element = typename T::value_type;
    const ctk::json::JsonArray array = unit.arrayValue();
    if (!array) return;
    const std::size_t count = array.size();
    cost.memory += count * sizeof(Element);
    cost.nodes += count;
    cost.text += count;  // separators
    if constexpr (Described<Element>) {
        cost.text += count * shape<Element>().text;
        cost.nodes += count * shape<Element>().nodes;
        if (!shape<Element>().nested) return;
        for (std::size_t i = 0; i < count; ++i) addObjectCost<Element>(array.at(i), cost);
    } else if constexpr (IsVector<Element>::value) {
        cost.text += count * 2;
        for (std::size_t i = 0; i < count; ++i) addListCost<Element>(array.at(i), cost);
    } else {
        cost.text += count * defaultText<Element>();
    }
}

// What the lists and nested records of an object add to its shape.
template <class T>
void addObjectCost(const ctk::json::JsonUnit& unit, DecodeCost& cost) {
    if (!unit.isObject()) return;
    static const T prototype{};
    T::visit(prototype, [&unit, &cost](const char* name, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (IsVector<Member>::value) {
            const ctk::json::JsonUnit value = unit.find(name);
            if (!value.isNull()) addListCost<Member>(value, cost);
        } else if constexpr (Described<Member>) {
            if (!shape<Member>().nested) return;
            const ctk::json::JsonUnit value = unit.find(name);
            if (!value.isNull()) addObjectCost<Member>(value, cost);
        }
    });
}

}  // namespace detail

template <class T>
void addDecodeCost(const ctk::json::JsonUnit& in, DecodeCost& cost) {
    cost.text += detail::shape<T>().text;
    cost.nodes += detail::shape<T>().nodes;
    detail::addObjectCost<T>(in, cost);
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
