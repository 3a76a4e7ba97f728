/*
 * Reads JSON members into typed targets and formats 64-bit integers as text. The readers ask the
 * unit for one JSON type after another and take the first that matches; their result reports that
 * match, not whether a number converted well. Numbers travel as text to the convert functions,
 * which share one template over ctk::NumberValue.
 */
#include "codec/fieldCodec.h"

#include "ctk/numberValue.h"
#include "platform/safeString.h"

namespace fieldcodec_detail {

namespace {
template <class T>
T convert(std::string_view text) {
    T value = 0;
    // Returns a literal 0 on failure, so the result does not depend on what fromText left in
    // value.
    if (!ctk::NumberValue::fromText<T>(text, value)) return 0;
    return value;
}
}  // namespace

// These plain functions let the templates in the header convert numbers without including
// ctk/numberValue.h.
std::int16_t convertInt16(std::string_view text) {
    return convert<std::int16_t>(text);
}
std::uint16_t convertUInt16(std::string_view text) {
    return convert<std::uint16_t>(text);
}
std::int32_t convertInt32(std::string_view text) {
    return convert<std::int32_t>(text);
}
std::uint32_t convertUInt32(std::string_view text) {
    return convert<std::uint32_t>(text);
}
std::int64_t convertInt64(std::string_view text) {
    return convert<std::int64_t>(text);
}
std::uint64_t convertUInt64(std::string_view text) {
    return convert<std::uint64_t>(text);
}

}  // namespace fieldcodec_detail

bool readString(const ctk::json::JsonUnit& unit, std::string& target) {
    // Cleared before the type check, so a failed read cannot leave an earlier value behind.
    target.clear();
    ctk::json::JsonString text = unit.stringValue();
    if (!text) return false;
    target.assign(text.view());
    return true;
}

bool readBool(const ctk::json::JsonUnit& unit, bool& target) {
    target = false;
    if (unit.isNull()) return false;
    if (ctk::json::JsonBoolean boolean = unit.booleanValue()) {
        target = boolean.getValue();
        return true;
    }
    if (ctk::json::JsonNumber number = unit.numberValue()) {
        // Only the integer part counts, so 0.5 reads as false; so does 4294967296, which is
        // outside int32 and converts to 0.
        target = fieldcodec_detail::convertInt32(number.text()) != 0;
        return true;
    }
    return false;
}

bool readInt64(const ctk::json::JsonUnit& unit, std::int64_t& target) {
    target = 0;
    if (unit.isNull()) return false;
    if (ctk::json::JsonNumber number = unit.numberValue()) {
        // An out-of-range number still returns true, with target 0.
        target = fieldcodec_detail::convertInt64(number.text());
        return true;
    }
    if (ctk::json::JsonString text = unit.stringValue()) {
        // The scan needs a zero-terminated text.
        const std::string copy = text.getValue();
        long long scanned = 0;
        // "abc" gives 0 and an empty text gives EOF, so both fail and target stays 0.
        if (qal::sscanf_s(copy.c_str(), "%lld", &scanned) != 1) return false;
        target = scanned;
        return true;
    }
    return false;
}

bool readNumberText(const ctk::json::JsonUnit& unit, std::string& target) {
    ctk::json::JsonNumber number = unit.numberValue();
    if (!number) return false;
    std::string_view text = number.text();
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    // A number text of nothing but white space counts as read and yields an empty target.
    if (start == std::string_view::npos) {
        target.clear();
        return true;
    }
    text.remove_prefix(start);
    // With no later white space find_first_of returns npos, and substr then keeps the whole rest;
    // " 12.50 " gives "12.50".
    target.assign(text.substr(0, text.find_first_of(" \t\n\v\f\r")));
    return true;
}

std::string int64ToString(std::int64_t value) {
    // The longest result, -9223372036854775808, takes 20 characters and a zero byte, so it fits.
    char buffer[64] = {};
    qal::sprintf_s(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    return buffer;
}
