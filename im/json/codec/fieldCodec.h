// Field readers and writers: moving "param" members between JSON and the
// typed members of message objects.
//
// Every reader takes the member unit (a null unit when the member is missing)
// and a reference to the target, and returns true when the member had a JSON
// type the reader accepts. What the target holds afterwards:
//
//   readString     string -> its value.            Else false, target "".
//   readBool       boolean -> its value; number -> value (as int32) != 0.
//                                                   Else false, target false.
//   readInt64      number -> its value; string -> "%lld" scan, true only when
//                  a value was scanned ("42abc" -> 42). Else false, target 0.
//   readNumber     number -> converted to the target's width (below), true
//                  even when the conversion fails (target 0). Else false and
//                  the target keeps its previous value.
//   readNumberText number -> the number's text as written ("12.50"), up to the
//                  first white space. Else false, target unchanged.
//
// Number conversion: the number's text is read as a decimal integer of a
// conversion type: white space skipped, optional sign, digits up to the first
// other character (12.9 -> 12, 1e3 -> 1); a minus sign on an unsigned type
// wraps (-1 -> 4294967295); no digit or out of range -> 0. Conversion types:
//   8-bit targets                 16-bit of the same signedness, low 8 bits kept
//   16-, 32-, 64-bit integers     their own type
//   every enumeration             32-bit unsigned
//
// Writers: text members as JSON strings; booleans as the int 1 or 0; signed
// 32-bit with the int insertion, unsigned and enumerations with unsigned,
// 16-bit with short, 8-bit codes with char; 64-bit either as a number or as
// decimal text made by int64ToString, as each command states.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "ctk/json.h"

namespace fieldcodec_detail {

// Reads text as a decimal integer of type T by the conversion rules above;
// 0 when it holds no digit or a value outside T.
std::int16_t convertInt16(std::string_view text);
std::uint16_t convertUInt16(std::string_view text);
std::int32_t convertInt32(std::string_view text);
std::uint32_t convertUInt32(std::string_view text);
std::int64_t convertInt64(std::string_view text);
std::uint64_t convertUInt64(std::string_view text);

template <class T>
T convertInteger(std::string_view text) {
    if constexpr (sizeof(T) <= 2) {
        // 8-bit targets go through the 16-bit type and keep the low byte.
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(convertInt16(text));
        } else {
            return static_cast<T>(convertUInt16(text));
        }
    } else if constexpr (sizeof(T) == 4) {
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(convertInt32(text));
        } else {
            return static_cast<T>(convertUInt32(text));
        }
    } else {
        static_assert(sizeof(T) == 8, "unsupported integer width");
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(convertInt64(text));
        } else {
            return static_cast<T>(convertUInt64(text));
        }
    }
}

}  // namespace fieldcodec_detail

bool readString(const ctk::json::JsonUnit& unit, std::string& target);
bool readBool(const ctk::json::JsonUnit& unit, bool& target);
bool readInt64(const ctk::json::JsonUnit& unit, std::int64_t& target);
bool readNumberText(const ctk::json::JsonUnit& unit, std::string& target);

// readNumber for any integer width (bool excluded) and any enumeration.
template <class T>
requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
         std::is_enum_v<T>) bool readNumber(const ctk::json::JsonUnit& unit, T& target) {
    ctk::json::JsonNumber number = unit.numberValue();
    if (!number) return false;
    if constexpr (std::is_enum_v<T>) {
        target = static_cast<T>(fieldcodec_detail::convertUInt32(number.text()));
    } else {
        target = fieldcodec_detail::convertInteger<T>(number.text());
    }
    return true;
}

// The signed decimal digits of value, as "%lld" writes them.
std::string int64ToString(std::int64_t value);

// The time stamp a request carries where the host gave none: a time before
// every other (fetch from the beginning, send at once).
inline constexpr const char* kDefaultTimeStamp = "19000000000000";
