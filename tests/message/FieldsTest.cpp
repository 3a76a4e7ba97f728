// The generic codec on a record holding every member kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ctk/json.h"
#include "immessage/Binary.h"
#include "immessage/Declare.h"

namespace {

// Takes one record type that holds each supported kind of member, writes it as JSON, reads JSON
// over it and checks which members change. The member list macros drive it all: IM_RECORD turns a
// list into a struct whose visit function hands over the members in order, and the codec's
// writing, reading, comparing and type naming work from that. Reading starts from a filled sample,
// not an empty record, so a member left alone can be told from one reset to its default. The
// Base64 functions behind the binary member are tested directly at the end.
enum class Colour : std::uint32_t { Red = 1, Blue = 7 };

// Each M entry gives the C++ type, the member and its JSON name. The order here is the order of
// the JSON output and also of brace initialisation, as in {1, "a"}.
#define IM_MEMBERS_Inner(M) M(std::int32_t, id_, "id") M(std::string, name_, "name")
IM_RECORD(Inner, IM_MEMBERS_Inner)

#define IM_MEMBERS_AllKinds(M)                        \
    M(std::int8_t, i8_, "i8")                         \
    M(std::uint8_t, u8_, "u8")                        \
    M(std::int16_t, i16_, "i16")                      \
    M(std::uint16_t, u16_, "u16")                     \
    M(std::int32_t, i32_, "i32")                      \
    M(std::uint32_t, u32_, "u32")                     \
    M(std::int64_t, i64_, "i64")                      \
    M(std::uint64_t, u64_, "u64")                     \
    M(bool, flag_, "flag")                            \
    M(std::string, text_, "text")                     \
    M(immessage::Binary, bytes_, "bytes")             \
    M(Colour, colour_, "colour")                      \
    M(std::vector<std::int32_t>, numbers_, "numbers") \
    M(std::vector<Inner>, inners_, "inners")          \
    M(Inner, inner_, "inner")
IM_RECORD(AllKinds, IM_MEMBERS_AllKinds)

AllKinds sample() {
    // The values differ from the defaults, so a read that wrongly clears a member shows up in the
    // comparison.
    AllKinds value;
    value.i8_ = -7;
    value.u8_ = 200;
    value.i16_ = -300;
    value.u16_ = 60000;
    value.i32_ = -70000;
    value.u32_ = 3000000000u;
    // This is -(2^53 + 1), which a double cannot hold; it would come out as -9007199254740992 if
    // the codec went through floating point.
    value.i64_ = -9007199254740993;
    value.u64_ = 18446744073709551615u;
    value.flag_ = true;
    value.text_ = "t";
    // The length 2 is needed because the first byte is zero, and a string built from the pointer
    // alone would be empty. The two bytes 00 FF encode to "AP8=".
    value.bytes_.bytes = std::string("\0\xFF", 2);
    value.colour_ = Colour::Red;
    value.numbers_ = {1, 2};
    value.inners_ = {{1, "a"}};
    value.inner_ = {5, "five"};
    return value;
}

std::string write(const AllKinds& value) {
    ctk::json::JsonUnit out;
    immessage::fields::writeObject(value, out);
    return out.toString();
}

// Works on a copy, so one start value serves all rows. The text need not be an object: for [1,2]
// the copy comes back unchanged.
AllKinds readOver(const AllKinds& start, const std::string& text) {
    AllKinds value = start;
    const ctk::json::JsonInputStream in(text.c_str(), text.size());
    immessage::fields::readObject(value, in.unit());
    return value;
}

TEST(MessageFields, WritesEveryKindInDeclarationOrder) {
    EXPECT_EQ(write(sample()),
              "{\"i8\":-7,\"u8\":200,\"i16\":-300,\"u16\":60000,\"i32\":-70000,\"u32\":3000000000,"
              "\"i64\":-9007199254740993,\"u64\":18446744073709551615,\"flag\":true,\"text\":\"t\","
              "\"bytes\":\"AP8=\",\"colour\":1,\"numbers\":[1,2],\"inners\":[{\"id\":1,\"name\":"
              "\"a\"}],\"inner\":{\"id\":5,\"name\":\"five\"}}");
    // A default record still writes all its members, with empty strings and lists in place of
    // leaving them out. The enum is written as 0 although no enumerator has that value.
    EXPECT_EQ(
        write(AllKinds{}),
        "{\"i8\":0,\"u8\":0,\"i16\":0,\"u16\":0,\"i32\":0,\"u32\":0,\"i64\":0,\"u64\":0,"
        "\"flag\":false,\"text\":\"\",\"bytes\":\"\",\"colour\":0,\"numbers\":[],\"inners\":[],"
        "\"inner\":{\"id\":0,\"name\":\"\"}}");
}

TEST(MessageFields, ReadsValuesOfTheRightTypeAndRange) {
    struct Row {
        const char* name;
        const char* input;
        const char* member;    // the member that changes
        const char* expected;  // its JSON text afterwards
    };
    // The integer rows sit on the exact limits of their types. The last two rows differ on
    // purpose: list elements are built anew, so {"id":9} gets an empty name, while a nested record
    // is read over the existing one, so {"name":"n"} keeps id 5.
    const Row rows[] = {
        {"int8 min", R"({"i8":-128})", "i8", "-128"},
        {"int8 max", R"({"i8":127})", "i8", "127"},
        {"uint8 max", R"({"u8":255})", "u8", "255"},
        {"int16 min", R"({"i16":-32768})", "i16", "-32768"},
        {"uint16 max", R"({"u16":65535})", "u16", "65535"},
        {"int32 min", R"({"i32":-2147483648})", "i32", "-2147483648"},
        {"uint32 max", R"({"u32":4294967295})", "u32", "4294967295"},
        {"int64 max", R"({"i64":9223372036854775807})", "i64", "9223372036854775807"},
        {"int64 min", R"({"i64":-9223372036854775808})", "i64", "-9223372036854775808"},
        {"int64 beyond 2^53", R"({"i64":9007199254740993})", "i64", "9007199254740993"},
        {"uint64 max", R"({"u64":18446744073709551615})", "u64", "18446744073709551615"},
        {"zero", R"({"i32":0})", "i32", "0"},
        {"bool false", R"({"flag":false})", "flag", "false"},
        {"string with a zero byte", R"({"text":"a\u0000b"})", "text", "\"a\\u0000b\""},
        {"base64", R"({"bytes":"Zm9v"})", "bytes", "\"Zm9v\""},
        {"enum", R"({"colour":7})", "colour", "7"},
        {"list replaces the list", R"({"numbers":[3,-4,5]})", "numbers", "[3,-4,5]"},
        {"empty list", R"({"numbers":[]})", "numbers", "[]"},
        {"list of records, missing members default", R"({"inners":[{"id":9},{}]})", "inners",
         R"([{"id":9,"name":""},{"id":0,"name":""}])"},
        {"record keeps its missing members", R"({"inner":{"name":"n"}})", "inner",
         R"({"id":5,"name":"n"})"},
    };
    const AllKinds start = sample();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row begins again from the same sample, so no row depends on the one before.
        const AllKinds read = readOver(start, row.input);
        ctk::json::JsonUnit written;
        immessage::fields::writeObject(read, written);
        EXPECT_EQ(written[row.member].toString(), row.expected);
        // Nothing else changed: writing the member back over the start gives the same.
        ctk::json::JsonUnit rest;
        immessage::fields::writeObject(start, rest);
        // For the row {"i8":127}, rest is the sample with only i8 replaced by 127. It equals the
        // full output of the read record only if the other members kept their sample values.
        rest[row.member] = written[row.member];
        EXPECT_EQ(rest.toString(), written.toString());
    }
}

TEST(MessageFields, LeavesMembersOfTheWrongTypeOrRangeUnchanged) {
    struct Row {
        const char* name;
        const char* input;
    };
    // The integer limits are exceeded by one, such as 128 for int8. 1e2 is refused although it
    // equals 100, because only plain integer notation counts. A list is taken whole or not at all:
    // [7,"x",8] must leave [1,2] in place, not [7] or [7,8].
    const Row rows[] = {
        {"int8 above", R"({"i8":128})"},
        {"int8 below", R"({"i8":-129})"},
        {"uint8 above", R"({"u8":256})"},
        {"uint8 negative", R"({"u8":-1})"},
        {"int16 above", R"({"i16":32768})"},
        {"uint16 above", R"({"u16":65536})"},
        {"int32 above", R"({"i32":2147483648})"},
        {"uint32 negative", R"({"u32":-1})"},
        {"uint32 above", R"({"u32":4294967296})"},
        {"int64 above", R"({"i64":9223372036854775808})"},
        {"int64 below", R"({"i64":-9223372036854775809})"},
        {"uint64 above", R"({"u64":18446744073709551616})"},
        {"fraction", R"({"i32":1.5})"},
        {"exponent", R"({"i32":1e2})"},
        {"integer as text", R"({"i32":"5"})"},
        {"integer as bool", R"({"i32":true})"},
        {"enum negative", R"({"colour":-1})"},
        {"string as number", R"({"text":5})"},
        {"string as null", R"({"text":null})"},
        {"bool as number", R"({"flag":0})"},
        {"bool as text", R"({"flag":"false"})"},
        {"base64 truncated", R"({"bytes":"Zm9vY"})"},
        {"base64 foreign character", R"({"bytes":"Zm9*"})"},
        {"base64 as number", R"({"bytes":12})"},
        {"list with one bad element", R"({"numbers":[7,"x",8]})"},
        {"list with an element out of range", R"({"numbers":[7,4294967296]})"},
        {"list as object", R"({"numbers":{"a":1}})"},
        {"list of records with a non-object", R"({"inners":[{"id":2},3]})"},
        {"record as array", R"({"inner":[1]})"},
        {"record as number", R"({"inner":5})"},
        {"nothing", R"({})"},
        {"unknown member", R"({"other":1})"},
        {"not an object", R"([1,2])"},
    };
    const AllKinds start = sample();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AllKinds read = readOver(start, row.input);
        // A refused member is no error for the caller: the read just leaves the old value, so
        // comparing with the start is the whole check.
        EXPECT_TRUE(immessage::fields::equal(read, start)) << write(read);
    }
}

TEST(MessageFields, EqualComparesEveryMember) {
    const AllKinds start = sample();
    EXPECT_TRUE(immessage::fields::equal(start, start));
    AllKinds nested = start;
    // The change lies inside a record within a list, so the comparison has to go down into the
    // elements and not stop at the list's size.
    nested.inners_[0].name_ = "b";
    EXPECT_FALSE(immessage::fields::equal(nested, start));
    AllKinds last = start;
    // inner_ is the last member, so a comparison that ends early would miss this change.
    last.inner_.id_ = 6;
    EXPECT_FALSE(immessage::fields::equal(last, start));
    AllKinds bytes = start;
    // An added zero byte must count as a difference, which a comparison as C strings would not
    // see.
    bytes.bytes_.bytes.push_back('\0');
    EXPECT_FALSE(immessage::fields::equal(bytes, start));
}

TEST(MessageFields, TypeNames) {
    std::vector<std::string> names;
    const AllKinds value;
    // visit calls the lambda once per member, in declaration order, and so the names collect in
    // the order of the list. Only the types matter here, not the values.
    AllKinds::visit(value, [&names](const char*, const auto& member) {
        // decltype(member) is a const reference, and typeName is asked about the plain type, so
        // both const and the reference are removed first.
        names.push_back(immessage::fields::typeName<std::remove_cvref_t<decltype(member)>>());
    });
    // An enum is named by its underlying type, hence uint32 for Colour, and binary data by its
    // encoding, base64. A record goes by its own type name, also inside list<...>.
    const std::vector<std::string> expected = {
        "int8", "uint8",  "int16",  "uint16", "int32",       "uint32",      "int64", "uint64",
        "bool", "string", "base64", "uint32", "list<int32>", "list<Inner>", "Inner"};
    EXPECT_EQ(names, expected);
}

TEST(MessageBase64, KnownTextsBothWays) {
    struct Row {
        const char* bytes;
        const char* text;
    };
    // Lengths 0 to 6 pass twice through each padding case: "f" leaves one byte over and needs two
    // signs, "fo" leaves two and needs one, "foo" fills a group and needs none.
    const Row rows[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(immessage::base64::encode(row.bytes), row.text);
        // The filler shows that decoding replaces the output and does not append to it; for the
        // empty text it must end up empty.
        std::string decoded = "untouched";
        ASSERT_TRUE(immessage::base64::decode(row.text, decoded));
        EXPECT_EQ(decoded, row.bytes);
    }
}

TEST(MessageBase64, RefusesMalformedTextAndLeavesTheOutputAlone) {
    // Padding is required and allowed only at the end, so "Zm9vYg" and "Z=g=" both fail.
    // "Zm9v!A==" starts with a valid group for "foo", so a decoder that wrote its output group by
    // group would already have changed it before meeting the bad character.
    for (const char* bad : {"Z", "Zm9vY", "Zg=", "=Zg=", "Zg===", "Zm9vYg", "Zm9v!A==", "Z=g="}) {
        SCOPED_TRACE(bad);
        std::string out = "untouched";
        EXPECT_FALSE(immessage::base64::decode(bad, out));
        // The codec's promise to keep a member's old value on bad Base64 fits this rule that a
        // failed decode leaves its output alone.
        EXPECT_EQ(out, "untouched");
    }
}

TEST(MessageBase64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The lengths are 0, 85, 170 and 255. Divided by 3 they leave 0, 1, 2 and 0, so both kinds of
    // padding and the unpadded case occur.
    for (std::size_t length = 0; length <= bytes.size(); length += 85) {
        SCOPED_TRACE(length);
        // The part is taken from the end of the byte sequence, so each non-empty one includes the
        // values above 127, where a signed char turns negative.
        const std::string part = bytes.substr(bytes.size() - length);
        std::string decoded;
        ASSERT_TRUE(immessage::base64::decode(immessage::base64::encode(part), decoded));
        EXPECT_EQ(decoded, part);
    }
}

}  // namespace
