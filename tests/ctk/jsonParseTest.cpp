// Parsing: number texts, value types, error messages, zero bytes, depth.
#include <gtest/gtest.h>

#include <string>

#include "ctk/json.h"

namespace {

using ctk::json::DecodeException;
using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;
using ctk::json::Type;

std::string decodeError(const std::string& text) {
    try {
        // Passing the size lets zero bytes in the text reach the parser; with the pointer alone it
        // would stop at the first one.
        JsonInputStream in(text.c_str(), text.size());
    } catch (const DecodeException& e) {
        return e.msg;
    }
    // A text that parses against expectation yields this marker, so the comparison with the
    // expected message fails visibly.
    return "(parsed)";
}

// Numbers are kept as text and not converted. The value 9007199254740993 is 2 to the power of 53
// plus 1, which a double would round to 9007199254740992.
TEST(JsonParse, NumbersKeepTheirText) {
    struct Row {
        const char* name;
        const char* text;
        const char* number;
    };
    const Row rows[] = {
        {"trailing zero", "12.50", "12.50"},
        {"negative zero", "-0", "-0"},
        {"beyond double precision", "9007199254740993", "9007199254740993"},
        {"beyond 64 bits", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"exponent", "1e3", "1e3"},
        {"signed exponent", "-1.5E-07", "-1.5E-07"},
        {"zero", "0", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The number stands once before a comma and once before a closing bracket, so its end must
        // be found at both. The document has no spaces, which lets the written form be compared
        // with it directly.
        const std::string doc = std::string(R"({"n":)") + row.text + R"(,"a":[)" + row.text + "]}";
        JsonInputStream in(doc.c_str());
        EXPECT_EQ(in["n"].type(), Type::Number);
        EXPECT_EQ(in["n"].numberValue().text(), row.number);
        EXPECT_EQ(in["a"].arrayValue().at(0).numberValue().getValue(), row.number);
        EXPECT_EQ(in.unit().toString(), doc);
    }
}

// The input has spaces around and between tokens while the written form has none, so formatting is
// dropped even though number texts are kept.
TEST(JsonParse, RootOfEveryType) {
    struct Row {
        const char* name;
        const char* text;
        Type type;
        const char* written;
    };
    const Row rows[] = {
        {"null", "null", Type::Null, "null"},
        {"true", " true ", Type::Boolean, "true"},
        {"number", "\t-7\n", Type::Number, "-7"},
        {"string", R"("x")", Type::String, R"("x")"},
        {"array", "[ 1 , 2 ]", Type::Array, "[1,2]"},
        {"object", R"({ "a" : { } })", Type::Object, R"({"a":{}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonInputStream in(row.text);
        EXPECT_EQ(in.unit().type(), row.type);
        EXPECT_FALSE(in.unit().isWritable());
        EXPECT_EQ(in.unit().toString(), row.written);
    }
}

// Offsets count bytes from zero and point to where parsing stopped. In {"a":1 "b":2} the quote
// before b is byte 7. When the text ends too early, the offset equals its length, as with 4 for
// "[1,2".
TEST(JsonParse, ErrorsNameTheProblemAndItsOffset) {
    struct Row {
        const char* name;
        // This is a std::string, unlike in the other tables, because one row contains a zero byte
        // that a plain pointer would cut off.
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"empty", "", "invalid JSON at offset 0: The document is empty."},
        {"only spaces", "   ", "invalid JSON at offset 3: The document is empty."},
        {"missing comma in object", R"({"a":1 "b":2})",
         "invalid JSON at offset 7: Missing a comma or '}' after an object member."},
        {"unclosed array", "[1,2",
         "invalid JSON at offset 4: Missing a comma or ']' after an array element."},
        {"trailing garbage", "{} x",
         "invalid JSON at offset 3: The document root must not be followed by other values."},
        {"trailing comma", "[1,]", "invalid JSON at offset 3: Invalid value."},
        {"bare word", "tru", "invalid JSON at offset 3: Invalid value."},
        {"unterminated string", R"(["abc)",
         "invalid JSON at offset 5: Missing a closing quotation mark in string."},
        {"lone surrogate", R"(["\ud800"])",
         "invalid JSON at offset 2: The surrogate pair in string is invalid."},
        {"raw control character", "[\"a\tb\"]",
         "invalid JSON at offset 3: Invalid escape character in string."},
        {"missing member name", "{1:2}",
         "invalid JSON at offset 1: Missing a name for object member."},
        {"zero byte inside the length", std::string("[1]\0[2]", 7),
         "invalid JSON at offset 3: The document root must not be followed by other values."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeError(row.text), row.message);
    }
}

TEST(JsonParse, LengthIsExact) {
    // The length overload reads exactly that many bytes; the other stops at the zero byte.
    EXPECT_EQ(JsonInputStream("[1]xyz", 3).unit().toString(), "[1]");
    // The three bytes are "[1,", so after the comma the parser expects a value and meets the end
    // at offset 3.
    EXPECT_EQ(decodeError(std::string("[1,2]").substr(0, 3)),
              "invalid JSON at offset 3: Invalid value.");
    const char withZero[] = "[1]\0garbage";
    EXPECT_EQ(JsonInputStream(withZero).unit().toString(), "[1]");
    // sizeof also counts the literal's closing zero, hence the minus 1. The zero byte within the
    // given length then counts as content after the root and is refused.
    EXPECT_THROW(JsonInputStream(withZero, sizeof withZero - 1), DecodeException);
    EXPECT_THROW(JsonInputStream(nullptr), DecodeException);
    EXPECT_EQ(JsonInputStream(std::string("[2]")).unit().toString(), "[2]");
    // The std::string overload uses the string's full length, so it refuses the bytes that the
    // pointer overload above never sees.
    EXPECT_THROW(JsonInputStream(std::string(withZero, sizeof withZero - 1)), DecodeException);
}

TEST(JsonParse, StringsMayHoldAnyByte) {
    JsonInputStream in("[\"a\\u0000b\", \"\xff\xfe\", \"\\u00e9\\n\"]");
    const auto list = in.unit().arrayValue();
    // The length 3 is needed because a std::string built from the literal alone would end at the
    // zero byte.
    EXPECT_EQ(list.at(0).stringValue().getValue(), std::string("a\0b", 3));
    EXPECT_EQ(list.at(1).stringValue().getValue(), "\xff\xfe");  // not validated as UTF-8
    EXPECT_EQ(list.at(2).stringValue().getValue(), "\xc3\xa9\n");
    EXPECT_EQ(in.unit().toString(), "[\"a\\u0000b\",\"\xff\xfe\",\"\xc3\xa9\\n\"]");
}

TEST(JsonParse, NestingLimit) {
    auto nested = [](int depth) {
        return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
    };
    EXPECT_EQ(JsonInputStream(nested(ctk::json::kMaxDepth).c_str()).unit().size(), 1u);
    // With 257 opening brackets at offsets 0 to 256, the error is reported just behind the one
    // that goes too deep.
    EXPECT_EQ(decodeError(nested(ctk::json::kMaxDepth + 1)),
              "invalid JSON at offset 257: nesting deeper than 256 levels.");
    // Far deeper than any stack would take if parsing recursed without limit.
    const std::string hostile(100000, '[');
    // The offset is the same as for 257 brackets, which shows that the parser gives up at the
    // limit and does not read the remaining brackets first.
    EXPECT_EQ(decodeError(hostile), "invalid JSON at offset 257: nesting deeper than 256 levels.");
    const std::string objects = [] {
        std::string s;
        // Objects nest through member values and not through elements, so the limit has to hold on
        // that path as well.
        for (int i = 0; i < 100000; ++i) s += R"({"a":)";
        return s;
    }();
    EXPECT_THROW(JsonInputStream(objects.c_str()), DecodeException);
}

TEST(JsonParse, DuplicateNamesFindTheFirst) {
    JsonInputStream in(R"({"a":1,"a":2})");
    EXPECT_EQ(in["a"].numberValue().text(), "1");
    // Both members are kept and counted; only the lookup prefers the first.
    EXPECT_EQ(in.unit().size(), 2u);
}

TEST(JsonParse, HandlesOutliveTheStream) {
    // The stream is a temporary that dies at the end of this statement. The handle must keep the
    // parsed document alive, and it stays read-only because it is no copy.
    JsonUnit member(JsonInputStream(R"({"a":{"b":"text"}})")["a"]);
    EXPECT_EQ(member["b"].stringValue().getValue(), "text");
    EXPECT_FALSE(member.isWritable());
}

}  // namespace
