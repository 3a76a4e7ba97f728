/*
 * Checks how the codec's readers turn one JSON member into a C++ value, and how int64ToString
 * writes one back as text. Each row's JSON is wrapped in a one-member object, looked up again as a
 * unit and read into a target that already holds a value. Both the returned flag and the target
 * are compared, which shows what a refusal leaves behind. On refusal readString, readBool and
 * readInt64 reset the target, while readNumber and readNumberText keep the old value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/fieldCodec.h"
#include "ctk/json.h"

namespace {

// The unit of member "v" in {"v": <value>}; "<missing>" gives a null unit.
struct Member {
    // The value is pasted in as it stands, so a row holds JSON text with its own quotes: "abc" in
    // quotes gives {"v":"abc"}, bare 5 gives {"v":5}.
    explicit Member(const std::string& value)
        : input(value == "<missing>" ? "{}" : "{\"v\":" + value + "}") {}
    // The tests use the unit in the same expression that creates the Member, so the input stream
    // still exists while the reader runs.
    ctk::json::JsonUnit unit() const { return input.unit().find("v"); }
    ctk::json::JsonInputStream input;
};

struct StringRow {
    const char* name;
    const char* json;
    bool ok;
    const char* value;
};

TEST(FieldCodec, ReadStringAcceptsOnlyStringsAndEmptiesTheTarget) {
    const StringRow rows[] = {
        {"string", R"("abc")", true, "abc"},
        {"empty string", R"("")", true, ""},
        {"inner spaces kept", R"("a  b")", true, "a  b"},
        {"number", "5", false, ""},
        {"boolean", "true", false, ""},
        {"null", "null", false, ""},
        {"object", "{}", false, ""},
        {"array", R"(["a"])", false, ""},
        {"missing", "<missing>", false, ""},
    };
    for (const StringRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Refused rows expect an empty text, so a reader that merely left the target alone would
        // fail here.
        std::string target = "previous";
        EXPECT_EQ(readString(Member(row.json).unit(), target), row.ok);
        EXPECT_EQ(target, row.value);
    }
}

struct BoolRow {
    const char* name;
    const char* json;
    bool ok;
    bool value;
};

// A number is cut to int32 before it is tested against zero: 0.7 becomes 0 and 4294967296 does not
// fit and becomes 0, so both read as false yet still count as success.
TEST(FieldCodec, ReadBoolTakesBooleansAndNumbersAsInt32) {
    const BoolRow rows[] = {
        {"true", "true", true, true},
        {"one", "1", true, true},
        {"minus one", "-1", true, true},
        {"two", "2", true, true},
        {"false", "false", true, false},
        {"zero", "0", true, false},
        {"fraction below one", "0.7", true, false},
        {"out of int32 range", "4294967296", true, false},
        {"string true", R"("true")", false, false},
        {"null", "null", false, false},
        {"missing", "<missing>", false, false},
    };
    for (const BoolRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting at true makes the reset to false visible in the refused rows.
        bool target = true;
        EXPECT_EQ(readBool(Member(row.json).unit(), target), row.ok);
        EXPECT_EQ(target, row.value);
    }
}

struct Int64Row {
    const char* name;
    const char* json;
    bool ok;
    std::int64_t value;
};

// 9007199254740993 is 2^53 + 1, which a double would round to ...992, so the digits must be read
// as an integer. Reading stops at the first character that is no digit: 12.9 gives 12 and 1e3
// gives 1. One above the int64 maximum gives 0 but still reports success.
TEST(FieldCodec, ReadInt64TakesNumbersAndScansStrings) {
    const Int64Row rows[] = {
        {"beyond double precision", "9007199254740993", true, 9007199254740993},
        {"same digits as string", R"("9007199254740993")", true, 9007199254740993},
        {"negative", "-5", true, -5},
        {"fraction cut", "12.9", true, 12},
        {"exponent ignored", "1e3", true, 1},
        {"number out of range", "9223372036854775808", true, 0},
        {"smallest", "-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"string with trailing text", R"("42abc")", true, 42},
        {"string with leading space", R"(" 7")", true, 7},
        {"string without digits", R"("abc")", false, 0},
        {"empty string", R"("")", false, 0},
        {"boolean", "true", false, 0},
        {"null", "null", false, 0},
        {"missing", "<missing>", false, 0},
    };
    for (const Int64Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t target = 99;
        EXPECT_EQ(readInt64(Member(row.json).unit(), target), row.ok);
        EXPECT_EQ(target, row.value);
    }
}

// readNumber rows: the target starts at 7, so "unchanged" shows as 7.
struct NumberRow {
    const char* name;
    const char* json;
    bool ok;
    long long value;
};

// Runs the rows for one target type. Both sides are compared as long long, so 8-bit targets
// compare as numbers rather than characters and enumerations need no operators of their own.
template <class T>
void checkNumberRows(const std::vector<NumberRow>& rows) {
    for (const NumberRow& row : rows) {
        SCOPED_TRACE(row.name);
        T target = static_cast<T>(7);
        EXPECT_EQ(readNumber(Member(row.json).unit(), target), row.ok);
        EXPECT_EQ(static_cast<long long>(target), row.value);
    }
}

// 300 is 0x12C, whose low byte 0x2C is 44; 200 is 0xC8, which is -56 when signed. The 16-bit range
// check comes first: 40000 does not fit int16 and gives 0, not its low byte 0x40.
TEST(FieldCodec, ReadNumberInto8BitTargetsKeepsTheLowByteOf16Bits) {
    checkNumberRows<std::int8_t>({
        {"300 keeps 44", "300", true, 44},
        {"minus one", "-1", true, -1},
        {"200 wraps", "200", true, -56},
        {"outside int16", "40000", true, 0},
        {"string", R"("5")", false, 7},
    });
    checkNumberRows<std::uint8_t>({
        {"300 keeps 44", "300", true, 44},
        {"minus one", "-1", true, 255},
        {"outside uint16", "70000", true, 0},
    });
    checkNumberRows<char>({
        {"plain char as signed", "300", true, 44},
    });
}

// A value that does not fit becomes 0; it is neither clamped nor wrapped, so 70000 does not turn
// into 4464. Negative input to an unsigned target does wrap.
TEST(FieldCodec, ReadNumberInto16BitTargets) {
    checkNumberRows<std::int16_t>({
        {"largest", "32767", true, 32767},
        {"one above", "32768", true, 0},
        {"smallest", "-32768", true, -32768},
        {"fraction cut", "12.9", true, 12},
    });
    checkNumberRows<std::uint16_t>({
        {"does not fit", "70000", true, 0},
        {"minus one wraps", "-1", true, 65535},
        {"largest", "65535", true, 65535},
        {"string keeps the value", R"("5")", false, 7},
        {"null keeps the value", "null", false, 7},
        {"missing keeps the value", "<missing>", false, 7},
    });
}

TEST(FieldCodec, ReadNumberInto32And64BitTargets) {
    checkNumberRows<std::int32_t>({
        {"one above the largest", "2147483648", true, 0},
        {"smallest", "-2147483648", true, -2147483648LL},
        {"exponent ignored", "1e3", true, 1},
        {"boolean keeps the value", "true", false, 7},
    });
    checkNumberRows<std::uint32_t>({
        {"minus one wraps", "-1", true, 4294967295LL},
        {"one above the largest", "4294967296", true, 0},
        {"largest", "4294967295", true, 4294967295LL},
    });
    checkNumberRows<std::int64_t>({
        {"beyond double precision", "9007199254740993", true, 9007199254740993LL},
        {"negative fraction", "-3.99", true, -3},
    });
}

// The fixed underlying type lets these hold values without an enumerator, such as the starting 7
// or 44.
enum class SmallEnum : std::uint8_t { A = 0 };
enum class WideEnum : std::uint32_t { A = 0 };

TEST(FieldCodec, ReadNumberIntoEnumerationsConvertsAs32BitUnsigned) {
    checkNumberRows<WideEnum>({
        {"fraction cut", "2.9", true, 2},
        {"minus one wraps", "-1", true, 4294967295LL},
        {"outside uint32", "4294967296", true, 0},
        {"string keeps the value", R"("2")", false, 7},
    });
    // A narrow enumeration still converts as 32-bit unsigned, then narrows.
    checkNumberRows<SmallEnum>({
        {"300 narrows", "300", true, 44},
    });
}

struct NumberTextRow {
    const char* name;
    const char* json;
    bool ok;
    const char* value;
};

TEST(FieldCodec, ReadNumberTextKeepsTheTextAsWritten) {
    const NumberTextRow rows[] = {
        {"trailing zero kept", "12.50", true, "12.50"},
        {"exponent kept", "1e3", true, "1e3"},
        {"negative zero", "-0.0", true, "-0.0"},
        {"big", "123456789012345678901234567890", true, "123456789012345678901234567890"},
        {"string", R"("12")", false, "previous"},
        {"missing", "<missing>", false, "previous"},
    };
    for (const NumberTextRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string target = "previous";
        EXPECT_EQ(readNumberText(Member(row.json).unit(), target), row.ok);
        EXPECT_EQ(target, row.value);
    }
}

// The smallest value has no positive counterpart in int64, so code that negates before writing the
// digits would overflow on it.
TEST(FieldCodec, Int64ToStringWritesSignedDecimalDigits) {
    EXPECT_EQ(int64ToString(0), "0");
    EXPECT_EQ(int64ToString(42), "42");
    EXPECT_EQ(int64ToString(-42), "-42");
    EXPECT_EQ(int64ToString(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(int64ToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
