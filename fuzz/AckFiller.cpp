/*
 * Builds a JSON document from fuzz bytes and has the acknowledgement read it, so values enter
 * through the message's own parser. The type number selects a field list, and fillObject and
 * fillValue then call each other down through lists and records. All draws come from one
 * ByteSource in field order, so adding, removing or reordering a draw changes what an existing
 * input means.
 */
#include "AckFiller.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "ctk/base64.h"
#include "ctk/json.h"
#include "ctk/string.h"
#include "immessage/BaseMessage.h"
#include "immessage/Registry.h"

namespace qalfuzz {
namespace {

using ctk::json::JsonUnit;
using immessage::FieldDescription;

// Bounds the recursion, since a record may contain itself: at depth 4 lists stay empty and records
// are not entered.
constexpr int kMaxNesting = 4;
constexpr std::size_t kMaxText = 64;

// The index is built on the first call and kept for the process. It stores addresses of the
// registry's field vectors, so those must stay in place.
const std::vector<FieldDescription>* recordFields(std::string_view className) {
    static const auto* byName = [] {
        auto* map = new std::map<std::string, const std::vector<FieldDescription>*, std::less<>>;
        for (const auto& record : immessage::allRecords())
            (*map)[record.className] = &record.fields;
        return map;
    }();
    auto it = byName->find(className);
    return it == byName->end() ? nullptr : it->second;
}

const std::vector<FieldDescription>* messageFields(std::uint32_t type) {
    static const auto* byType = [] {
        auto* map = new std::map<std::uint32_t, const std::vector<FieldDescription>*>;
        for (const auto& message : immessage::allMessages()) (*map)[message.type] = &message.fields;
        return map;
    }();
    auto it = byType->find(type);
    return it == byType->end() ? nullptr : it->second;
}

// "int32" -> (true, 32); "uint8" -> (false, 8); anything else -> bits 0.
std::pair<bool, int> integerKind(std::string_view type) {
    // The remaining width must match exactly: "int128" yields bits 0, and fillValue goes on to try
    // it as a record name.
    bool isSigned = true;
    if (type.starts_with("uint")) {
        isSigned = false;
        type.remove_prefix(4);
    } else if (type.starts_with("int")) {
        type.remove_prefix(3);
    } else {
        return {false, 0};
    }
    if (type == "8") return {isSigned, 8};
    if (type == "16") return {isSigned, 16};
    if (type == "32") return {isSigned, 32};
    if (type == "64") return {isSigned, 64};
    return {false, 0};
}

// Mode and raw are drawn even when an edge value ignores raw, so each integer asks for nine bytes.
// An exhausted source gives mode 0, hence "0".
std::string integerText(bool isSigned, int bits, ByteSource& bytes) {
    const std::uint8_t mode = bytes.byte() % 6;
    const std::uint64_t raw = bytes.integer<std::uint64_t>();
    if (isSigned) {
        // For 8 bits this gives 127, and min becomes -128. 64 bits is handled apart because the
        // shifted form would overflow.
        const std::int64_t max = bits == 64 ? std::numeric_limits<std::int64_t>::max()
                                            : (std::int64_t(1) << (bits - 1)) - 1;
        const std::int64_t min = -max - 1;
        switch (mode) {
            case 0:
                return "0";
            case 1:
                return "-1";
            case 2:
                return std::to_string(min);
            case 3:
                return std::to_string(max);
            default: {
                // Sign-extend the low bits.
                const int shift = 64 - bits;
                // With 8 bits the shift is 56, so a low byte of 0x80 becomes -128 and 0x7F stays
                // 127.
                const auto value = static_cast<std::int64_t>(raw << shift) >> shift;
                return std::to_string(value);
            }
        }
    }
    // A shift by 64 would be undefined, hence the separate case. For 16 bits the result, 65535,
    // also serves as the mask below.
    const std::uint64_t max =
        bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
    switch (mode) {
        case 0:
            return "0";
        case 1:
            return "1";
        case 2:
            return std::to_string(max);
        default:
            return std::to_string(raw & max);
    }
}

void fillObject(JsonUnit& out, const std::vector<FieldDescription>& fields, ByteSource& bytes,
                int nesting);

void fillValue(JsonUnit& out, std::string_view type, ByteSource& bytes, int nesting) {
    if (type == "string") {
        out << bytes.text(kMaxText);
    } else if (type == "bool") {
        out << bytes.flag();
    } else if (type == "base64") {
        ctk::String encoded;
        const std::string raw = bytes.text(kMaxText);
        ctk::Base64::encode(ctk::istr(raw), encoded, false);
        out << encoded;
    } else if (type.starts_with("list<") && type.ends_with(">")) {
        // Strips "list<" and ">": "list<int32>" has 11 characters, so 5 are kept from offset 5,
        // giving "int32".
        const std::string_view element = type.substr(5, type.size() - 6);
        ctk::json::JsonArray array = out.arrayValue();
        // At the depth limit no count byte is consumed.
        const int count = nesting >= kMaxNesting ? 0 : bytes.byte() % 4;
        for (int i = 0; i < count; ++i) {
            JsonUnit item = array.addNew();
            fillValue(item, element, bytes, nesting + 1);
        }
    } else if (auto [isSigned, bits] = integerKind(type); bits != 0) {
        out.setNumberText(integerText(isSigned, bits, bytes));
    } else if (const auto* fields = recordFields(type);
               fields != nullptr && nesting < kMaxNesting) {
        fillObject(out, *fields, bytes, nesting + 1);
    }
}

void fillObject(JsonUnit& out, const std::vector<FieldDescription>& fields, ByteSource& bytes,
                int nesting) {
    for (const auto& field : fields) {
        // One byte in eight leaves the member out, as a server may.
        if ((bytes.byte() & 7u) == 0) continue;
        JsonUnit member = out[field.jsonName];
        fillValue(member, field.typeName, bytes, nesting);
    }
}

}  // namespace

void fillAck(immessage::AckMessage& ack, ByteSource& bytes) {
    const auto* fields = messageFields(ack.type());
    if (fields == nullptr) return;
    JsonUnit json;
    fillObject(json, *fields, bytes, 0);
    // Exhausted bytes leave out every member, so the unit may never have become an object.
    if (json.isObject()) ack.readJson(json);
}

}  // namespace qalfuzz
