// scanMember: accepts exactly what JsonInputStream accepts, and finds the
// root object's member of a name with its number text.
#include <gtest/gtest.h>

#include <string>

#include "ctk/json.h"

namespace {

using ctk::json::DecodeException;
using ctk::json::JsonInputStream;
using ctk::json::MemberScan;
using ctk::json::scanMember;

// Gives the reference verdict that scanMember is compared with. Constructing the stream parses the
// whole text, so a DecodeException from the constructor means rejected. An exception of another
// type is not caught here and fails the calling test.
bool parserAccepts(const std::string& text) {
    try {
        // The size is passed along with the pointer so that zero bytes inside the text reach the
        // parser instead of ending it early.
        JsonInputStream in(text.c_str(), text.size());
        return true;
    } catch (const DecodeException&) {
        return false;
    }
}

// Wraps inner in depth arrays: nested(2, "1") gives [[1]], and nested(256) is 512 bytes of
// brackets. depth must not be negative, because the cast to size_t would turn it into a huge
// count.
std::string nested(int depth, const std::string& inner = "") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

// A text of exactly length bytes: {"cmd":5,"s":"xx...x"}.
std::string paddedRequest(std::size_t length) {
    // The head takes 14 bytes and the tail 2, so a length of 4080 leaves 4064 filler bytes. A
    // length below 16 would make the unsigned subtraction wrap around.
    const std::string head = R"({"cmd":5,"s":")";
    const std::string tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// Each row checks the verdict, the number of matches and the number text of one input. Rows with a
// zero byte use the s suffix, since conversion from a plain char pointer would cut the text at
// that byte.
TEST(JsonScan, AcceptsWhatTheParserAcceptsAndFindsTheRootMember) {
    struct Row {
        const char* name;
        std::string text;
        bool valid;
        // Members count whatever their value is, so a string or null under the name still gives 1.
        // Nested members do not count, and an invalid text gives 0.
        unsigned count;  // root members named "cmd"
        // Number text of the first match: the row with 1 and 98 expects "1". It is empty when
        // nothing matches, when that value is not a number, or when the text is invalid.
        const char* number;
    };
    using namespace std::string_literals;
    // Objects and arrays share one depth limit of 256. The object around "a" is itself a level, so
    // nested(255) inside it is accepted and nested(256) is refused.
    const Row rows[] = {
        {"plain request", R"({"cmd":62,"sno":1,"param":{}})", true, 1, "62"},
        {"number kept as written", R"({"cmd":98.0})", true, 1, "98.0"},
        {"negative number", R"({"sno":1,"cmd":-65438})", true, 1, "-65438"},
        {"exponent", R"({"cmd":9.8e1})", true, 1, "9.8e1"},
        {"largest exponent", R"({"cmd":1e308})", true, 1, "1e308"},
        {"exponent too large", R"({"cmd":1e400})", false, 0, ""},
        {"no cmd", R"({"sno":1})", true, 0, ""},
        {"cmd a string", R"({"cmd":"98"})", true, 1, ""},
        {"cmd null", R"({"cmd":null})", true, 1, ""},
        {"cmd an array", R"({"cmd":[98]})", true, 1, ""},
        {"cmd an object", R"({"cmd":{"cmd":98}})", true, 1, ""},
        {"cmd twice", R"({"cmd":1,"x":2,"cmd":98})", true, 2, "1"},
        {"cmd nested in param", R"({"param":{"cmd":98}})", true, 0, ""},
        {"cmd nested in an array", R"({"a":[{"cmd":98}],"b":3})", true, 0, ""},
        {"nested cmd before the root one", R"({"p":{"cmd":1},"cmd":98})", true, 1, "98"},
        {"escaped key", R"({"c\u006dd":98})", true, 1, "98"},
        {"cmd inside a string", R"({"x":"\"cmd\":98"})", true, 0, ""},
        {"escapes in strings", R"({"s":"a\"b\\c\u00e9\n\/","cmd":7})", true, 1, "7"},
        {"utf-8 bytes", "{\"s\":\"\xC3\xA9\xE2\x82\xAC\",\"cmd\":7}", true, 1, "7"},
        {"root array", R"(["cmd",98])", true, 0, ""},
        {"root string", R"("cmd")", true, 0, ""},
        {"root number", "98", true, 0, ""},
        {"white space around", " \t\n{\"cmd\" : 3 }\r\n", true, 1, "3"},
        {"depth 256", nested(256), true, 0, ""},
        {"depth 257", nested(257), false, 0, ""},
        {"depth 256 under cmd", R"({"cmd":1,"a":)" + nested(255) + "}", true, 1, "1"},
        {"depth 257 under cmd", R"({"cmd":1,"a":)" + nested(256) + "}", false, 0, ""},
        {"trailing garbage", R"({"cmd":1} x)", false, 0, ""},
        {"second root", R"({"cmd":1}{})", false, 0, ""},
        {"trailing comma", R"({"cmd":1,})", false, 0, ""},
        {"byte order mark", "\xEF\xBB\xBF{\"cmd\":1}", false, 0, ""},
        {"zero byte after the root", "{\"cmd\":1}\0x"s, false, 0, ""},
        {"zero byte inside", "{\"cmd\":1\0}"s, false, 0, ""},
        {"zero byte inside a string", "{\"s\":\"a\0b\",\"cmd\":1}"s, false, 0, ""},
        {"raw control byte in a string", "{\"s\":\"a\x01\"}", false, 0, ""},
        {"bad escape", R"({"s":"\x"})", false, 0, ""},
        {"lone surrogate", R"({"s":"\ud800"})", false, 0, ""},
        {"leading zero", R"({"cmd":098})", false, 0, ""},
        {"plus sign", R"({"cmd":+98})", false, 0, ""},
        {"unclosed object", R"({"cmd":1)", false, 0, ""},
        {"empty text", "", false, 0, ""},
        {"only white space", "  ", false, 0, ""},
        {"largest text copied on the stack", paddedRequest(4080), true, 1, "5"},
        {"smallest text copied to the heap", paddedRequest(4081), true, 1, "5"},
        {"long invalid text", paddedRequest(9000) + ",", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MemberScan scan = scanMember(row.text.data(), row.text.size(), "cmd");
        // Compares with the parser first and with the fixed expectation next. The second check is
        // needed because the scanner and the parser could both change their verdict and still
        // agree.
        EXPECT_EQ(scan.valid, parserAccepts(row.text));
        EXPECT_EQ(scan.valid, row.valid);
        EXPECT_EQ(scan.count, row.count);
        EXPECT_EQ(scan.number, row.number);
    }
}

TEST(JsonScan, NullTextIsInvalid) {
    // A null pointer is refused with a zero length as well as with a length that claims five
    // bytes.
    EXPECT_FALSE(scanMember(nullptr, 0, "cmd").valid);
    EXPECT_FALSE(scanMember(nullptr, 5, "cmd").valid);
}

TEST(JsonScan, LooksForTheNameGiven) {
    const std::string text = R"({"cmd":62,"sno":12345})";
    const MemberScan scan = scanMember(text.data(), text.size(), "sno");
    EXPECT_TRUE(scan.valid);
    EXPECT_EQ(scan.count, 1u);
    EXPECT_EQ(scan.number, "12345");
}

// Only length bytes are read: a longer buffer's rest does not count.
TEST(JsonScan, ReadsOnlyTheGivenLength) {
    const std::string text = R"({"cmd":62}garbage)";
    // The first 10 bytes are exactly {"cmd":62}, so the scan must stop at the closing brace. With
    // the full size the word after it makes the text invalid.
    EXPECT_TRUE(scanMember(text.data(), 10, "cmd").valid);
    EXPECT_FALSE(scanMember(text.data(), text.size(), "cmd").valid);
}

}  // namespace
