// Records as the host reads them, derived from their declarations: a host
// form takes a record's declared members (immessage's members(): name, type,
// order) and says only where the host's text differs: a member under another
// name, in another form, left out, or in another order. The form is settled
// at compile time, so a record is written as a list of insertions written
// out by hand would write it.
//
//   inline constexpr HostEdit kContactInfoEdits[] = {
//       {"id", HostValue::DecimalText},
//       {"corp_name", HostValue::Declared, "crop_name"},
//   };
//   inline constexpr auto kContactInfoForm = hostForm<immessage::ContactInfo, kContactInfoEdits>();
//   writeHostRecord<kContactInfoForm>(contact, field);
//
// As declared, a text is a string, a flag the number 1 or 0, an integer a
// number of its own width. A member that holds a record or a list of them is
// written by the callable given to writeHostRecord.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "immessage/Fields.h"

enum class HostValue : std::uint8_t {
    Declared,      // as its type says (above)
    DecimalText,   // a 64-bit integer as its decimal text (int64ToString)
    WhenNotEmpty,  // a text, left out when it is empty
    LeadingInt32,  // a text's leading decimal integer as atoi reads it, clamped to 32 bits
    IsOne,         // a text: 1 when it is exactly "1", else 0
    CharCode,      // an 8-bit code through the character insertion
    Widened,       // a signed byte sign-extended to 32 bits, written unsigned
    Omitted,       // not written
};

// Where a member's host text differs from its declaration.
struct HostEdit {
    const char* member;  // the declared JSON name
    HostValue value = HostValue::Declared;
    const char* name = nullptr;  // the host's name, when it differs
};
// The edits of a record the host reads as it is declared.
inline constexpr std::array<HostEdit, 0> kAsDeclared{};

struct HostMember {
    std::size_t index;  // in the declaration
    HostValue value;
    ctk::json::StaticKey name;
};

template <std::size_t N>
struct HostForm {
    std::array<HostMember, N> members;
};

namespace hostrecord_detail {

constexpr bool sameText(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

template <class Record>
constexpr auto declaredNames() {
    return std::apply(
        [](auto... member) { return std::array<const char*, sizeof...(member)>{member.json...}; },
        Record::members());
}

template <class Record>
constexpr std::size_t indexOf(const char* name) {
    constexpr auto names = declaredNames<Record>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (sameText(names[i], name)) return i;
    }
    throw "a host form names a member its record does not declare";
}

constexpr std::size_t omittedCount(const auto& edits) {
    std::size_t count = 0;
    for (const HostEdit& edit : edits) count += edit.value == HostValue::Omitted;
    return count;
}

template <class Record>
consteval HostMember hostMember(std::size_t index, const auto& edits) {
    const char* name = declaredNames<Record>()[index];
    for (const HostEdit& edit : edits) {
        if (sameText(edit.member, name)) {
            return {index, edit.value,
                    ctk::json::StaticKey(edit.name != nullptr ? edit.name : name)};
        }
    }
    return {index, HostValue::Declared, ctk::json::StaticKey(name)};
}

// Every declared member of Record in its host form, in declaration order.
// (Functions rather than lambdas: clang 14 takes a consteval call inside a
// lambda for one outside the consteval function that holds the lambda.)
template <class Record, std::size_t... I>
consteval std::array<HostMember, sizeof...(I)> allMembers(const auto& edits,
                                                          std::index_sequence<I...>) {
    return {hostMember<Record>(I, edits)...};
}

// The members of all at the indexes order lists, in that order.
template <std::size_t N, std::size_t Count, std::size_t... K>
consteval HostForm<Count> pick(const std::array<HostMember, N>& all,
                               const std::array<std::size_t, Count>& order,
                               std::index_sequence<K...>) {
    return HostForm<Count>{{all[order[K]]...}};
}

// The leading decimal integer of text, read as atoi reads it: white space
// skipped, an optional sign, digits up to the first other character; 0 when
// there is no digit. A value beyond the 32-bit range is clamped to its
// nearest end instead of wrapping.
inline std::int32_t leadingInt32(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

template <class T>
concept Record = requires {
    typename T::RecordType;
};

template <HostValue Value, class Fields, class T, class Nested>
void writeMember(Fields& field, ctk::json::StaticKey name, const T& value, Nested& nested) {
    if constexpr (Value == HostValue::Omitted) {
        return;
    } else if constexpr (Value == HostValue::WhenNotEmpty) {
        if (!value.empty()) field[name] << value;
    } else if constexpr (Value == HostValue::DecimalText) {
        field[name] << int64ToString(value);
    } else if constexpr (Value == HostValue::LeadingInt32) {
        field[name] << int(leadingInt32(value));
    } else if constexpr (Value == HostValue::IsOne) {
        field[name] << int(value == "1");
    } else if constexpr (Value == HostValue::CharCode) {
        field[name] << static_cast<char>(value);
    } else if constexpr (Value == HostValue::Widened) {
        field[name] << static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        field[name] << int(value);
    } else if constexpr (Record<T> || immessage::fields::IsVector<T>::value) {
        static_assert(std::is_invocable_v<Nested&, const T&, ctk::json::JsonUnit>,
                      "a member holding records needs the writer given for them");
        nested(value, field[name]);
    } else {
        field[name] << value;
    }
}

struct NoNested {
    template <class T>
    void operator()(const T&, ctk::json::JsonUnit) const = delete;
};

}  // namespace hostrecord_detail

// The host form of Record: its declared members in their order, but for those
// Edits leaves out, each under its host name with its form.
template <class Record, const auto& Edits>
consteval auto hostForm() {
    constexpr std::size_t declared = hostrecord_detail::declaredNames<Record>().size();
    constexpr std::size_t count = declared - hostrecord_detail::omittedCount(Edits);
    for (const HostEdit& edit : Edits) (void)hostrecord_detail::indexOf<Record>(edit.member);
    const std::array<HostMember, declared> all =
        hostrecord_detail::allMembers<Record>(Edits, std::make_index_sequence<declared>{});
    std::size_t kept = 0;
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < declared; ++i) {
        if (all[i].value != HostValue::Omitted) order[kept++] = i;
    }
    return hostrecord_detail::pick(all, order, std::make_index_sequence<count>{});
}

namespace hostrecord_detail {

template <class Record, std::size_t N>
constexpr HostMember keptMember(const HostForm<N>& form, const char* name) {
    const std::size_t index = indexOf<Record>(name);
    for (const HostMember& kept : form.members) {
        if (kept.index == index) return kept;
    }
    throw "the host's order names a member the host form leaves out";
}

template <class Record, const auto& Order, std::size_t N, std::size_t... K>
constexpr HostForm<N> inOrder(const HostForm<N>& form, std::index_sequence<K...>) {
    const HostForm<N> ordered{{keptMember<Record>(form, Order[K])...}};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (ordered.members[i].index == ordered.members[j].index) {
                throw "the host's order names a member twice";
            }
        }
    }
    return ordered;
}

}  // namespace hostrecord_detail

// The same in the host's order: Order names every member the form keeps.
template <class Record, const auto& Edits, const auto& Order>
consteval auto hostFormInOrder() {
    constexpr auto form = hostForm<Record, Edits>();
    static_assert(std::size(Order) == form.members.size(),
                  "the host's order names every member the host form keeps, once");
    return hostrecord_detail::inOrder<Record, Order>(
        form, std::make_index_sequence<form.members.size()>{});
}

// Writes record in Form into field (a RecordMembers or a JsonRecordStream);
// nested(value, unit) writes a member that holds records.
template <const auto& Form, class Record, class Fields, class Nested = hostrecord_detail::NoNested>
void writeHostRecord(const Record& record, Fields& field, Nested nested = {}) {
    constexpr auto members = Record::members();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (hostrecord_detail::writeMember<Form.members[I].value>(
             field, Form.members[I].name,
             record.*(std::get<Form.members[I].index>(members).pointer), nested),
         ...);
    }
    (std::make_index_sequence<Form.members.size()>{});
}
