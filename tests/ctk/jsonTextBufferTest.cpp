// Serialising into a TextBuffer, the array a large response is queued in:
// the same text as serialising into a string, and an array the taker owns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ctk/json.h"
#include "ctk/jsonRecordStream.h"

namespace {

using ctk::json::JsonInputStream;
using ctk::json::JsonRecordStream;
using ctk::json::JsonUnit;
using ctk::json::TextBuffer;

// Empties the buffer and returns its text. The size has to be read first because release resets it
// to 0. The terminating zero is checked at index size, which lies outside the counted text.
std::string released(TextBuffer& buffer) {
    const std::size_t size = buffer.size();
    std::unique_ptr<char[]> text = buffer.release();
    EXPECT_EQ(text[size], '\0');
    return std::string(text.get(), size);
}

// Follows one buffer through growth, shrinking, release and reuse, so each step depends on the
// state the step before left.
TEST(TextBuffer, HoldsWhatWasAppendedAcrossGrowthAndGivesItAwayZeroTerminated) {
    TextBuffer buffer;
    EXPECT_EQ(released(buffer), "");  // an empty text is one zero byte
    const std::string long1(5000, 'a');
    const std::string long2(70000, 'b');
    buffer.append("{");
    buffer.append(long1);
    buffer.push_back(',');
    buffer.append(long2);
    EXPECT_EQ(buffer.size(), 1 + long1.size() + 1 + long2.size());
    // Cuts the size to 5001, which removes the comma and the 70000 b's.
    buffer.resize(1 + long1.size());    // drops the tail
    // Asks for 5011 while the size is 5001 and must change nothing. Otherwise the closing brace
    // would land ten bytes too far and the comparison below would fail.
    buffer.resize(buffer.size() + 10);  // never grows
    buffer.push_back('}');
    EXPECT_EQ(released(buffer), "{" + long1 + "}");
    EXPECT_EQ(buffer.size(), 0u);  // empty after release, and usable again
    // Reserving sets room aside without adding to the text, so the result is "xyz" with nothing
    // before it.
    buffer.reserve(3);
    buffer.append("xyz");
    EXPECT_EQ(released(buffer), "xyz");
}

TEST(TextBuffer, AppendToWritesTheTextThatToStringWrites) {
    struct Row {
        const char* name;
        std::string text;
    };
    // The last row puts a long run of white space before a long string, so its input is far larger
    // than its compact output.
    const Row rows[] = {
        {"scalar object", R"({"a":1,"b":"two","c":true,"d":null,"e":-1.5e3})"},
        {"escapes and bytes", "{\"t\":\"quote\\\" back\\\\ tab\\t nl\\n \\u0001 \xc3\xa9\"}"},
        {"nested", R"({"a":[1,[2,[3,{"b":[]}]],{}],"c":{"d":{"e":"f"}}})"},
        {"large",
         "{\"list\":[" + std::string(100000, ' ') + "\"" + std::string(200000, 'x') + "\"]}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonInputStream input(row.text);
        TextBuffer buffer;
        // The prefix proves that appendTo adds behind existing content instead of replacing it.
        buffer.append("prefix:");
        input.unit().appendTo(buffer, false, 0);
        EXPECT_EQ(released(buffer), "prefix:" + input.unit().toString(false, true, 0));
        TextBuffer pretty;
        // The last argument is the starting indent level, and it has to match the one given to
        // toString.
        input.unit().appendTo(pretty, true, 2);
        EXPECT_EQ(released(pretty), input.unit().toString(true, true, 2));
    }
}

TEST(TextBuffer, AppendToCopiesAStreamedListAsItStands) {
    JsonUnit param;
    {
        // The inner scope ends the stream's life before param is serialised, and finish comes
        // after the last endRecord.
        JsonRecordStream stream(param["list"]);
        for (int i = 0; i < 3000; ++i) {
            stream.beginRecord();
            stream["id"] << i;
            // Gives names such as user "0", whose quotes need escaping, so each record holds text
            // that differs from its written form.
            stream["name"] << std::string("user \"") + std::to_string(i) + "\"";
            stream.endRecord();
        }
        stream.finish();
    }
    TextBuffer buffer;
    param.appendTo(buffer, false, 0);
    EXPECT_EQ(released(buffer), param.toString(false, true, 0));
}

}  // namespace
