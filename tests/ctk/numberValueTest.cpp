// Number-text conversion into integers of each width.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ctk/numberValue.h"

namespace {

using ctk::NumberValue;

// Converts text into T and reports "ok value" or "fail value".
template <class T>
std::string convert(std::string_view text) {
    // Starts at 99 so that a conversion which fails without writing would show as "fail 99". The
    // rows expect "fail 0", so failure must set the target to 0.
    T out = T(99);
    const bool ok = NumberValue::fromText(text, out);
    // to_string has no overload for character types and promotes them to int, so 8-bit results
    // print as numbers and not as characters.
    return std::string(ok ? "ok " : "fail ") + std::to_string(out);
}

// Conversion skips leading white space, takes one optional sign and reads digits up to the first
// other character. At least one digit is required, so "42abc" gives 42 while "- 5" and "+-5" fail.
TEST(NumberValue, FromTextRules) {
    struct Row {
        const char* name;
        // Wrapping the call in a function without arguments lets rows for different integer types
        // share one table.
        std::function<std::string()> run;
        const char* expected;
    };
    // A negative text for an unsigned type wraps if its magnitude fits: -65535 becomes 65536 -
    // 65535 = 1 as uint16, but -65536 fails. Eight-bit targets go through a 16-bit range and keep
    // the low byte: 300 - 256 = 44, while 40000 fails for signed char. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so the digits must be converted as integers.
    const Row rows[] = {
        {"fraction is cut", [] { return convert<std::int32_t>("12.9"); }, "ok 12"},
        {"exponent is ignored", [] { return convert<std::int32_t>("1e3"); }, "ok 1"},
        {"minus one as uint32", [] { return convert<std::uint32_t>("-1"); }, "ok 4294967295"},
        {"minus one as uint16", [] { return convert<std::uint16_t>("-1"); }, "ok 65535"},
        {"uint16 out of range", [] { return convert<std::uint16_t>("70000"); }, "fail 0"},
        {"uint16 negative beyond range", [] { return convert<std::uint16_t>("-65536"); }, "fail 0"},
        {"uint16 largest negative", [] { return convert<std::uint16_t>("-65535"); }, "ok 1"},
        {"leading spaces", [] { return convert<std::int32_t>("  42"); }, "ok 42"},
        {"leading tab and newline", [] { return convert<std::int32_t>("\t\n42"); }, "ok 42"},
        {"plus sign", [] { return convert<std::int32_t>("+7"); }, "ok 7"},
        {"empty", [] { return convert<std::int32_t>(""); }, "fail 0"},
        {"only minus", [] { return convert<std::int32_t>("-"); }, "fail 0"},
        {"space after sign", [] { return convert<std::int32_t>("- 5"); }, "fail 0"},
        {"two signs", [] { return convert<std::int32_t>("+-5"); }, "fail 0"},
        {"letters", [] { return convert<std::int32_t>("abc"); }, "fail 0"},
        {"digits then text", [] { return convert<std::int32_t>("42abc"); }, "ok 42"},
        {"negative zero", [] { return convert<std::int32_t>("-0"); }, "ok 0"},
        {"int32 max", [] { return convert<std::int32_t>("2147483647"); }, "ok 2147483647"},
        {"int32 min", [] { return convert<std::int32_t>("-2147483648"); }, "ok -2147483648"},
        {"int32 above max", [] { return convert<std::int32_t>("2147483648"); }, "fail 0"},
        {"int32 below min", [] { return convert<std::int32_t>("-2147483649"); }, "fail 0"},
        {"int64 max", [] { return convert<std::int64_t>("9223372036854775807"); },
         "ok 9223372036854775807"},
        {"int64 above max", [] { return convert<std::int64_t>("9223372036854775808"); }, "fail 0"},
        {"int64 min", [] { return convert<std::int64_t>("-9223372036854775808"); },
         "ok -9223372036854775808"},
        {"int64 beyond double precision", [] { return convert<std::int64_t>("9007199254740993"); },
         "ok 9007199254740993"},
        {"uint64 max", [] { return convert<std::uint64_t>("18446744073709551615"); },
         "ok 18446744073709551615"},
        {"uint64 above max", [] { return convert<std::uint64_t>("18446744073709551616"); },
         "fail 0"},
        {"many leading zeros", [] { return convert<std::int16_t>("000000000000000000000012"); },
         "ok 12"},
        {"int16 above max", [] { return convert<std::int16_t>("32768"); }, "fail 0"},
        {"8-bit keeps the low bits", [] { return convert<signed char>("300"); }, "ok 44"},
        {"unsigned 8-bit keeps the low bits", [] { return convert<unsigned char>("300"); },
         "ok 44"},
        {"unsigned 8-bit minus one", [] { return convert<unsigned char>("-1"); }, "ok 255"},
        {"8-bit beyond 16 bits fails", [] { return convert<signed char>("40000"); }, "fail 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flag and the value are compared as one text, so a right value with the wrong flag
        // fails too.
        EXPECT_EQ(row.run(), row.expected);
    }
}

// A NumberValue must remember the signedness of the type it was built from, since that decides how
// the value widens later.
TEST(NumberValue, HoldsEachWidth) {
    // Taken as a signed byte, 200 would come back as -56.
    EXPECT_EQ(NumberValue(static_cast<unsigned char>(200)).as<int>(), 200);
    // Widening has to extend the sign; filling with zeros would give 65534.
    EXPECT_EQ(NumberValue(static_cast<short>(-2)).as<std::int64_t>(), -2);
    // Narrowing keeps the low 16 bits, which are all ones for -1.
    EXPECT_EQ(NumberValue(std::int64_t(-1)).as<std::uint16_t>(), 65535);
    // Whether plain char is signed depends on the platform, so the expectation is taken from the
    // type trait instead of being fixed.
    EXPECT_TRUE(NumberValue('a').isSigned() == std::is_signed_v<char>);
    EXPECT_FALSE(NumberValue(std::uint64_t(1)).isSigned());
}

}  // namespace
