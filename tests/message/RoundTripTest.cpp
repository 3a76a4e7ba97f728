// Every message class survives write, serialise, parse and read unchanged.
//
// Each class is filled from its own member list: every member gets a distinct
// non-default value derived from its position (strings "s<n>", some with bytes
// that need escaping; integers at their extremes, negative, and 64-bit values
// beyond 2^53; bools true; lists of two elements; records filled recursively).
// The filling is written as the JSON text the class must produce, so one pass
// checks reading, writing, member order and the round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ctk/json.h"
#include "immessage/Binary.h"
#include "immessage/Registry.h"

namespace {

using immessage::FieldDescription;

const immessage::RecordDescription* findRecord(const std::string& name) {
    for (const auto& record : immessage::allRecords()) {
        if (name == record.className) return &record;
    }
    return nullptr;
}

template <class T>
std::string extreme(int n, T small) {
    using Limits = std::numeric_limits<T>;
    switch (n % 3) {
        case 0:
            return std::to_string(Limits::max() - small);
        case 1:
            return std::to_string(Limits::is_signed ? Limits::min() + small : small + 1);
        default:
            return std::to_string(Limits::is_signed ? -1 - small : Limits::max() / 2 + small);
    }
}

// Writes the JSON text of a value of type typeName, as the codec must write it.
class Filler {
  public:
    std::string value(const std::string& typeName) {
        const int n = ++position_;
        if (typeName == "string") {
            // Every third string carries a quote, a backslash, control bytes, a
            // zero byte and UTF-8, in the form the serialiser writes them.
            return n % 3 == 0 ? "\"s" + std::to_string(n) + "\\\"\\\\\\n\\u0001\\u0000\xC3\xA9\""
                              : "\"s" + std::to_string(n) + "\"";
        }
        if (typeName == "bool") return "true";
        if (typeName == "base64") {
            return "\"" +
                   immessage::base64::encode(std::string("\0\xFF", 2) + "b" + std::to_string(n)) +
                   "\"";
        }
        if (typeName == "int8") return extreme<std::int8_t>(n, std::int8_t(n % 50));
        if (typeName == "uint8") return extreme<std::uint8_t>(n, std::uint8_t(n % 50));
        if (typeName == "int16") return extreme<std::int16_t>(n, std::int16_t(n % 1000));
        if (typeName == "uint16") return extreme<std::uint16_t>(n, std::uint16_t(n % 1000));
        if (typeName == "int32") return extreme<std::int32_t>(n, n);
        if (typeName == "uint32") return extreme<std::uint32_t>(n, std::uint32_t(n));
        if (typeName == "int64") {
            // Beyond 2^53, where a double would lose digits.
            const std::int64_t beyond = (std::int64_t(1) << 53) + n;
            return n % 3 == 2 ? std::to_string(-beyond) : extreme<std::int64_t>(n, n);
        }
        if (typeName == "uint64") return extreme<std::uint64_t>(n, std::uint64_t(n));
        if (typeName.rfind("list<", 0) == 0) {
            const std::string element = typeName.substr(5, typeName.size() - 6);
            const std::string first = value(element);
            return "[" + first + "," + value(element) + "]";
        }
        const immessage::RecordDescription* record = findRecord(typeName);
        if (record == nullptr) {
            ADD_FAILURE() << "no record named " << typeName;
            return "null";
        }
        return object(record->fields);
    }

    std::string object(const std::vector<FieldDescription>& fields) {
        std::string text = "{";
        for (const auto& field : fields) {
            if (text.size() > 1) text += ",";
            text += "\"" + field.jsonName + "\":" + value(field.typeName);
        }
        return text + "}";
    }

  private:
    int position_ = 0;
};

std::unique_ptr<immessage::BaseMessage> decode(std::uint32_t type, const std::string& text) {
    auto message = immessage::createMessage(type);
    const ctk::json::JsonInputStream parsed(text.c_str(), text.size());
    message->readJson(parsed.unit());
    return message;
}

TEST(MessageRoundTrip, EveryClassKeepsEveryMember) {
    for (const auto& description : immessage::allMessages()) {
        SCOPED_TRACE(description.className);
        const std::string filled = Filler().object(description.fields);

        const auto message = decode(description.type, filled);
        ASSERT_NE(message, nullptr);
        const std::string written = message->toJson().toString();
        EXPECT_EQ(written, filled);

        const auto copy = decode(description.type, written);
        EXPECT_TRUE(copy->equals(*message));
        EXPECT_TRUE(message->clone()->equals(*message));
        if (!description.fields.empty()) {
            EXPECT_FALSE(immessage::createMessage(description.type)->equals(*message));
        }
    }
}

TEST(MessageRoundTrip, EmptyClassesWriteAnEmptyObject) {
    for (const auto& description : immessage::allMessages()) {
        if (!description.fields.empty()) continue;
        SCOPED_TRACE(description.className);
        EXPECT_EQ(immessage::createMessage(description.type)->toJson().toString(), "{}");
    }
}

}  // namespace
