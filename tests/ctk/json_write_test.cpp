// Serialising: escaping, round trips and the pretty form.
#include <gtest/gtest.h>

#include <string>

#include "ctk/json.h"

namespace {

using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;

// The name and the value of one member go through the same escaping, and parsing the result must
// return the raw bytes.
TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Row {
        const char* name;
        std::string value;
        // Holds the quotes too, so the expected object is just this text twice with a colon
        // between and braces around.
        std::string written;
    };
    // Bytes from 0x80 up pass unchanged whether or not they form valid UTF-8. The explicit length
    // of 3 keeps the zero byte and the "b" behind it in the value.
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
        // Passes pointer and size, the form that also takes text which is not zero-terminated by
        // contract.
        JsonInputStream back(text.c_str(), text.size());
        EXPECT_EQ(back[row.value].stringValue().getValue(), row.value);
    }
}

TEST(JsonWrite, LongStringsRoundTrip) {
    // Longer than any internal buffer, with escapes straddling its pieces.
    std::string value;
    // Mixes bytes that are written as six, two and one characters. At index 35 both conditions
    // hold and the control byte is chosen.
    for (int i = 0; i < 40000; ++i) value += (i % 7 == 0) ? '\x01' : (i % 5 == 0 ? '"' : 'a');
    JsonUnit unit;
    unit["v"] << value;
    // A second long value without any escape covers the plain copying of a long run.
    unit["w"] << std::string(70000, 'b');
    const std::string text = unit.toString();
    JsonInputStream back(text);
    EXPECT_EQ(back["v"].stringValue().getValue(), value);
    EXPECT_EQ(back["w"].stringValue().getValue(), std::string(70000, 'b'));
    EXPECT_EQ(back.unit().toString(), text);
}

TEST(JsonWrite, CompactTextsRoundTripUnchanged) {
    // Inputs are already compact, so the output can be compared byte for byte. Scalars and arrays
    // are valid roots as well as objects.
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
        const std::string once = JsonInputStream(doc).unit().toString();
        EXPECT_EQ(once, doc);
        // Writing must be stable: parsing the output and writing it again changes nothing.
        EXPECT_EQ(JsonInputStream(once.c_str()).unit().toString(), once);
    }
}

TEST(JsonWrite, PrettyFormIndentsTwoSpacesPerLevel) {
    JsonInputStream in(R"({"a":1,"b":[1,{"c":null}],"d":{},"e":[]})");
    // Empty objects and arrays stay on one line as {} and [], while filled ones put each element
    // on its own line.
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
    // Starts at level 1: the member stands at level 2, four spaces in, and the closing brace at
    // level 1, two spaces in. The first line is left unindented.
    EXPECT_EQ(JsonInputStream(R"({"a":1})").unit().toString(true, true, 1), "{\n    \"a\": 1\n  }");
    const std::string pretty = in.unit().toString(true);
    // Parsing the pretty text removes the added white space, so both compact texts must match.
    EXPECT_EQ(JsonInputStream(pretty.c_str()).unit().toString(), in.unit().toString());
}

TEST(JsonWrite, AppendToKeepsWhatIsThere) {
    std::string out = "prefix:";
    // The existing text must remain, as appendTo adds to its target and does not clear it.
    JsonInputStream(R"({"a":"b"})").unit().appendTo(out);
    EXPECT_EQ(out, R"(prefix:{"a":"b"})");
}

TEST(JsonWrite, ExtractionGivesTheUnitsText) {
    struct Row {
        const char* name;
        const char* member;
        const char* text;
    };
    // Null and a missing member cannot be told apart by extraction, since both give an empty text.
    // The booleans give their JSON words.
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
    JsonInputStream in(
        R"({"s":"a b","n":12.50,"t":true,"f":false,"z":null,"a":[1, "x"],"o":{"k":{}}})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts non-empty so that a row expecting "" fails if extraction leaves the target
        // untouched.
        std::string out = "previous";
        in[row.member] >> out;
        EXPECT_EQ(out, row.text);
    }
}

}  // namespace
