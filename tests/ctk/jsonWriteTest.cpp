// Serialising: escaping, round trips and the pretty form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ctk/json.h"

namespace {

using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;

// Uses every value both as member name and as member value, then parses the output to see that the
// original bytes come back.
TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Row {
        const char* name;
        std::string value;
        // Expected JSON form including the surrounding quotes, so it can be joined directly into
        // the object text.
        std::string written;
    };
    const Row rows[] = {
        {"plain", "abc", R"("abc")"},
        {"quote", "a\"b", R"("a\"b")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", "\x01\x1f", R"("\u0001\u001F")"},
        {"zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"slash and DEL pass", "/\x7f", "\"/\x7f\""},
        {"UTF-8 passes", "\xc3\xa9\xe4\xb8\xad", "\"\xc3\xa9\xe4\xb8\xad\""},
        {"legacy code page bytes pass", "\xe9\xff", "\"\xe9\xff\""},
        {"empty", "", R"("")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonUnit unit;
        unit[row.value] << row.value;  // names are escaped like values
        const std::string text = unit.toString();
        EXPECT_EQ(text, "{" + row.written + ":" + row.written + "}");
        JsonInputStream back(text.c_str(), text.size());
        EXPECT_EQ(back[row.value].stringValue().getValue(), row.value);
    }
}

TEST(JsonWrite, LongStringsRoundTrip) {
    // Longer than any internal buffer, with escapes straddling its pieces.
    std::string value;
    // The test for 7 wins over the test for 5: index 5 gives a quote, but 0 and 35 give a control
    // byte. A control byte grows to six bytes and a quote to two, so escapes fall at many
    // different offsets of the output.
    for (int i = 0; i < 40000; ++i) value += (i % 7 == 0) ? '\x01' : (i % 5 == 0 ? '"' : 'a');
    JsonUnit unit;
    unit["v"] << value;
    unit["w"] << std::string(70000, 'b');
    const std::string text = unit.toString();
    JsonInputStream back(text);
    EXPECT_EQ(back["v"].stringValue().getValue(), value);
    EXPECT_EQ(back["w"].stringValue().getValue(), std::string(70000, 'b'));
    // Writing the parsed document again must give the identical text, which also covers member
    // order.
    EXPECT_EQ(back.unit().toString(), text);
}

TEST(JsonWrite, CompactTextsRoundTripUnchanged) {
    // Numbers such as 2.50, -0 and 1E-07 must keep their spelling, so converting them to a numeric
    // type on the way would break these rows. An empty member name is valid too.
    const char* docs[] = {
        R"({"a":[1,2.50,-0,1e3,"x",true,false,null],"b":{},"c":[]})",
        R"([[[]],{},[{}]])",
        R"("\u0000\"\\\n")",
        R"({"":{"":""}})",
        "-1.5E-07",
        "null",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        // The temporary stream lives until the end of the full expression, so the unit taken from
        // it is still usable while toString runs.
        const std::string once = JsonInputStream(doc).unit().toString();
        EXPECT_EQ(once, doc);
        EXPECT_EQ(JsonInputStream(once.c_str()).unit().toString(), once);
    }
}

// Builds a random tree through the API: every kind of value, names and
// strings with any byte, nesting up to a few levels.
void randomValue(JsonUnit unit, std::uint64_t& state, int depth) {
    // A xorshift generator. It works on the caller's state by reference, so all recursion levels
    // draw from one sequence. The state must not be 0, because every step would then give 0 again.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto text = [&] {
        // Yields 0 to 5 bytes of any value, so zero bytes, quotes and invalid UTF-8 turn up in
        // names as well as in strings.
        std::string s;
        for (std::uint64_t n = next() % 6; n != 0; --n) s.push_back(char(next() % 256));
        return s;
    };
    // Below depth 4 all seven cases can be drawn. From depth 4 on only the five scalar cases 0 to
    // 4 remain, which is what ends the recursion.
    switch (next() % (depth < 4 ? 7 : 5)) {
        case 0:
            // Nothing is assigned, so the unit stays null.
            break;
        case 1:
            unit << bool(next() % 2);
            break;
        case 2:
            // The cast turns values from the upper half of the unsigned range into negative
            // numbers, so both signs occur.
            unit << static_cast<long long>(next());
            break;
        case 3:
            // Sets the number by its text, with a trailing zero and a signed exponent that have to
            // survive the round trip.
            unit.setNumberText("-12.50e+3");
            break;
        case 4:
            unit << text();
            break;
        case 5: {
            // Taking the array value makes the unit an array even when the loop draws 0 and adds
            // no element.
            ctk::json::JsonArray list = unit.arrayValue();
            for (std::uint64_t n = next() % 4; n != 0; --n)
                randomValue(list.addNew(), state, depth + 1);
            break;
        }
        default:
            unit["fixed"] << 0;  // makes it an object even when no member follows
            for (std::uint64_t n = next() % 4; n != 0; --n)
                randomValue(unit[text()], state, depth + 1);
            break;
    }
}

TEST(JsonWrite, RandomTreesRoundTrip) {
    // The fixed non-zero seed gives the same 500 trees in every run. The state is carried from
    // tree to tree, so they differ from each other.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 500; ++i) {
        JsonUnit unit;
        randomValue(unit, state, 0);
        const std::string compact = unit.toString();
        // Attaches the tree's text to a failure, since a random tree has no row name to identify
        // it.
        SCOPED_TRACE(compact);
        const JsonInputStream back(compact);
        EXPECT_EQ(back.unit().toString(), compact);
        const std::string pretty = unit.toString(true);
        // The pretty form may differ from the compact one in white space alone, so parsing it and
        // writing it compactly must give the same text.
        EXPECT_EQ(JsonInputStream(pretty).unit().toString(), compact);
        JsonUnit copy;
        // Assigns the whole parsed tree to a unit of another document, which must then write the
        // same text.
        copy = back.unit();
        EXPECT_EQ(copy.toString(), compact);
    }
}

TEST(JsonWrite, PrettyFormIndentsTwoSpacesPerLevel) {
    JsonInputStream in(R"({"a":1,"b":[1,{"c":null}],"d":{},"e":[]})");
    EXPECT_EQ(in.unit().toString(true),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"c\": null\n"
              "    }\n"
              "  ],\n"
              "  \"d\": {},\n"
              "  \"e\": []\n"
              "}");
    // The third argument is the level the value itself stands at. With 1, members are indented by
    // four spaces and the closing brace by two. The opening brace gets no indent, which suits a
    // value written after its name.
    EXPECT_EQ(JsonInputStream(R"({"a":1})").unit().toString(true, true, 1), "{\n    \"a\": 1\n  }");
    const std::string pretty = in.unit().toString(true);
    EXPECT_EQ(JsonInputStream(pretty.c_str()).unit().toString(), in.unit().toString());
}

TEST(JsonWrite, AppendToKeepsWhatIsThere) {
    std::string out = "prefix:";
    // Appends to a string that already has content, which must stay in front.
    JsonInputStream(R"({"a":"b"})").unit().appendTo(out);
    EXPECT_EQ(out, R"(prefix:{"a":"b"})");
}

TEST(JsonWrite, ExtractionGivesTheUnitsText) {
    struct Row {
        const char* name;
        const char* member;
        const char* text;
    };
    // Strings come out without quotes and escapes, numbers as written, and arrays and objects as
    // compact JSON. A missing member reads like null, as an empty text.
    const Row rows[] = {
        {"string", "s", "a b"},
        {"number text", "n", "12.50"},
        {"true", "t", "true"},
        {"false", "f", "false"},
        {"null", "z", ""},
        {"missing", "none", ""},
        {"array", "a", R"([1,"x"])"},
        {"object", "o", R"({"k":{}})"},
    };
    // The array has a space after its comma that the expected text lacks, so extraction must write
    // the value anew instead of copying its source.
    JsonInputStream in(
        R"({"s":"a b","n":12.50,"t":true,"f":false,"z":null,"a":[1, "x"],"o":{"k":{}}})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old content shows that extraction overwrites its target even for null and missing
        // members.
        std::string out = "previous";
        in[row.member] >> out;
        EXPECT_EQ(out, row.text);
    }
}

}  // namespace
