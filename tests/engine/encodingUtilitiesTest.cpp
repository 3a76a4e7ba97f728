// Base64 and gzip: the four exports on caller buffers and the commands
// 0x4A to 0x4D.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ctk/json.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Filler for output buffers, used to see where writing stopped. It is not a Base64 character and
// occurs in none of the expected outputs, so a leftover cannot be mistaken for output.
constexpr char kUntouched = '#';

// What the gzip program makes of data: the decompressed bytes, or nothing
// when it refuses them.
std::string gunzipWithTheGzipProgram(const std::string& data, bool& accepted) {
    // Must be a writable array, because mkstemp replaces the X characters with the name it picked.
    char path[] = "/tmp/encoding_test_XXXXXX";
    const int fd = mkstemp(path);
    // Set before the first return, so a failure to create or write the file counts as refused.
    accepted = false;
    if (fd < 0) return {};
    // A short write counts as a failure too; otherwise gzip would be judged on cut data.
    const bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    std::string out;
    if (written) {
        // The pipe opened below carries only gzip's output, so its input has to come from the file
        // by redirection.
        const std::string command = std::string("gzip -dc < ") + path + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            // The exit status decides: pclose gives 0 only if the command ended successfully, so
            // bytes in out alone do not mean the data was accepted.
            accepted = pclose(pipe) == 0;
        }
    }
    unlink(path);
    return out;
}

// The compressed form of text made by the export.
std::string compress(const std::string& text) {
    char* output = nullptr;
    // Length works both ways: it goes in as the size of the text and comes back as the size of the
    // compressed data.
    std::int32_t length = static_cast<std::int32_t>(text.size());
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(qal_im_gzlib_comp(text.c_str(), &output, &length), 0);
    // Compressed data may contain zero bytes, so the string is built from pointer and length. The
    // null check keeps a failed call from being read as a buffer.
    std::string compressed(output == nullptr ? "" : std::string(output, std::size_t(length)));
    // The export allocates the buffer and the caller owns it; it is released with free, not
    // delete.
    std::free(output);
    return compressed;
}

TEST(EncodingExports, Base64EncodeWritesTextAndZeroByte) {
    struct Row {
        const char* name;
        // A std::string, so that the row with a zero byte in the middle keeps all three bytes.
        std::string input;
        std::int32_t length;
        int expectedResult;
        std::string expectedOutput;  // empty: output untouched
        // The length of the text without its zero byte on success, and the unchanged input length
        // on failure. For "abcdef" with length 4 only "abcd" is encoded, giving eight characters.
        std::int32_t expectedLength;
    };
    const Row rows[] = {
        {"three bytes", "abc", 3, 0, "YWJj", 4},
        {"length limits the input", "abcdef", 4, 0, "YWJjZA==", 8},
        {"zero bytes inside the input", std::string("a\0b", 3), 3, 0, "YQBi", 4},
        {"length 0", "abc", 0, 1, "", 0},
        {"negative length", "abc", -1, 1, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char output[32];
        std::memset(output, kUntouched, sizeof output);
        std::int32_t length = row.length;
        EXPECT_EQ(qal_im_base64_encode(row.input.data(), output, &length), row.expectedResult);
        EXPECT_EQ(length, row.expectedLength);
        if (row.expectedOutput.empty()) {
            EXPECT_EQ(output[0], kUntouched);
        } else {
            // Reads two characters past the text: the first must be the zero byte, the second
            // still the filler. For "YWJj" that is six characters, which shows that exactly one
            // terminator was written.
            EXPECT_EQ(std::string(output, row.expectedOutput.size() + 2),
                      row.expectedOutput + '\0' + kUntouched);
        }
    }
    char output[8];
    std::int32_t length = 3;
    // Each pointer is checked on its own, with the other two valid, and each null gives 1.
    EXPECT_EQ(qal_im_base64_encode(nullptr, output, &length), 1);
    EXPECT_EQ(qal_im_base64_encode("abc", nullptr, &length), 1);
    EXPECT_EQ(qal_im_base64_encode("abc", output, nullptr), 1);
}

// Unlike encoding, decoding gets no input size: the text ends at its zero byte, and length is
// purely an output.
TEST(EncodingExports, Base64DecodeWritesBytesWithoutZeroByte) {
    struct Row {
        const char* name;
        const char* input;
        int expectedResult;
        std::string expectedBytes;  // empty: output untouched
    };
    const Row rows[] = {
        {"four characters, three bytes", "YWJj", 0, "abc"},
        {"padding", "YWJjZA==", 0, "abcd"},
        {"zero byte inside", "YQBi", 0, std::string("a\0b", 3)},
        {"line breaks are skipped", "YWJj\r\nZA==", 0, "abcd"},
        {"empty text", "", 1, ""},
        {"malformed text", "YWJ*", 1, ""},
        {"bad length", "YWJjZ", 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char output[16];
        std::memset(output, kUntouched, sizeof output);
        // An arbitrary start value that no row decodes to, so the failure rows can show that
        // length was left alone.
        std::int32_t length = 99;
        EXPECT_EQ(qal_im_base64_decode(row.input, output, &length), row.expectedResult);
        if (row.expectedBytes.empty()) {
            EXPECT_EQ(length, 99);
            EXPECT_EQ(output[0], kUntouched);
        } else {
            EXPECT_EQ(length, std::int32_t(row.expectedBytes.size()));
            // One character past the data must still be the filler. A caller therefore has to use
            // length and cannot treat the output as zero-terminated text.
            EXPECT_EQ(std::string(output, row.expectedBytes.size() + 1),
                      row.expectedBytes + kUntouched);
        }
    }
    char output[8];
    std::int32_t length = 0;
    EXPECT_EQ(qal_im_base64_decode(nullptr, output, &length), 1);
    EXPECT_EQ(qal_im_base64_decode("YWJj", nullptr, &length), 1);
    EXPECT_EQ(qal_im_base64_decode("YWJj", output, nullptr), 1);
}

TEST(EncodingExports, GzipRoundTripIsReadableByTheGzipProgram) {
    const std::string text = "hello hello hello, compressed by the library";
    const std::string compressed = compress(text);
    // A gzip stream has a 10-byte header and an 8-byte trailer, so anything shorter than 18 bytes
    // cannot be complete.
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
    bool accepted = false;
    // An independent reader is needed here: a round trip through the two exports alone would also
    // pass if both shared the same mistake.
    EXPECT_EQ(gunzipWithTheGzipProgram(compressed, accepted), text);
    EXPECT_TRUE(accepted);

    char* output = nullptr;
    std::int32_t length = static_cast<std::int32_t>(compressed.size());
    ASSERT_EQ(qal_im_gzlib_uncomp(compressed.data(), &output, &length), 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(length, std::int32_t(text.size()));
    EXPECT_EQ(std::string(output, std::size_t(length)), text);
    // The terminator lies after the counted bytes, so the buffer holds at least length + 1 bytes
    // while length stays the true size.
    EXPECT_EQ(output[length], '\0');  // readable as a zero-terminated text
    std::free(output);
}

// Failure looks different from the Base64 decoder: length is set to 0 here, while the output
// pointer keeps the caller's value.
TEST(EncodingExports, GzipFailuresReturnOneWithoutBuffer) {
    struct Row {
        const char* name;
        std::string input;
        std::int32_t length;
    };
    const std::string compressed = compress("some text");
    // The first text is exactly 26 characters long. The second loses 6 of the 8 trailer bytes, so
    // the compressed data itself is whole and only the closing check can reveal the cut.
    const Row rows[] = {
        {"not gzip", "plain text, not compressed", 26},
        {"truncated", compressed.substr(0, compressed.size() - 6),
         std::int32_t(compressed.size() - 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char sentinel = kUntouched;
        // Points at a real variable and not at null, so that an export which cleared the pointer
        // on failure would be noticed.
        char* output = &sentinel;
        std::int32_t length = row.length;
        EXPECT_EQ(qal_im_gzlib_uncomp(row.input.data(), &output, &length), 1);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(output, &sentinel);
    }
    char* output = nullptr;
    std::int32_t length = 4;
    EXPECT_EQ(qal_im_gzlib_comp(nullptr, &output, &length), 1);
    EXPECT_EQ(qal_im_gzlib_uncomp(nullptr, &output, &length), 1);
    EXPECT_EQ(qal_im_gzlib_uncomp(compressed.data(), nullptr, &length), 1);
    EXPECT_EQ(output, nullptr);
}

// Adds nothing to the fixture; it gives the command tests a suite name of their own.
class EncodingCommands : public EngineFixture {};

// Builds the expected response in the engine's member order. Sno is fixed at 1 to match request
// below, and param is inserted as ready JSON, so the caller has to escape it.
std::string answer(const char* label, int cmd, int result, const std::string& param) {
    return R"({"description":")" + std::string(label) + R"(","rsp":)" + std::to_string(cmd) +
           R"(,"sno":1,"result":)" + std::to_string(result) + R"(,"param":)" + param + "}";
}

// A request whose "arg" carries any bytes, escaped by the JSON writer.
std::string request(int cmd, const std::string& arg, std::uint32_t len) {
    ctk::json::JsonUnit root;
    root["cmd"] << cmd;
    root["sno"] << 1;
    root["param"]["arg"] << arg;
    root["param"]["len"] << len;
    return root.toString(false, true, 0);
}

TEST_F(EncodingCommands, RefuseMissingArgOrLen) {
    struct Row {
        const char* name;
        int cmd;
        const char* label;
        const char* param;
        const char* reason;
    };
    // A member of the wrong type counts as missing: arg as a number and len as a string get the
    // same reasons as absent ones. The empty object lacks both but is reported for arg alone,
    // because checking stops at the first failure.
    const Row rows[] = {
        {"comp without arg", 74, "qal_im_gzlib_comp", R"({"len":3})", "arg is null"},
        {"uncomp with a number arg", 75, "qal_im_gzlib_uncomp", R"({"arg":5,"len":3})",
         "arg is null"},
        {"encode without len", 76, "qal_im_base64_encode", R"({"arg":"abc"})", "len is null"},
        {"decode without len, although unused", 77, "qal_im_base64_decode", R"({"arg":"YWJj"})",
         "len is null"},
        {"decode with len as a string", 77, "qal_im_base64_decode", R"({"arg":"YWJj","len":"4"})",
         "len is null"},
        {"arg checked first", 76, "qal_im_base64_encode", "{}", "arg is null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string cmd = std::to_string(row.cmd);
        // Two texts are expected per request, first the error notification with the label as
        // source, then the response with the same reason.
        EXPECT_THAT(
            run(R"({"cmd":)" + cmd + R"(,"sno":1,"param":)" + row.param + "}"),
            ElementsAre(
                R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{"source":")" +
                    std::string(row.label) + R"(","detail":"","message":")" + row.reason +
                    R"(","flag":true}})",
                R"({"description":")" + std::string(row.label) + R"(","rsp":)" + cmd +
                    R"(,"sno":1,"result":1,"reason":")" + row.reason + R"("})"));
    }
    EXPECT_THAT(sentNames(), IsEmpty());
}

// A failing function is not a refused request: the response has result 1 and an empty ack, with no
// reason and no error notification.
TEST_F(EncodingCommands, Base64CommandsAnswerTheFunctionsResult) {
    struct Row {
        const char* name;
        std::string request;
        std::string expected;
    };
    // Encoding uses the smaller of len and the size of arg. That also covers 4294967295, which
    // would be -1 as an int32, a length the export refuses. Decoding requires len but ignores its
    // value: 0 and 1 both decode the full text. "YWIAY2Q=" holds a, b, a zero byte, c, d, and
    // since ack is cut at the zero byte only "ab" is returned.
    const Row rows[] = {
        {"encode three characters", request(76, "abc", 3),
         answer("qal_im_base64_encode", 76, 0, R"({"ack":"YWJj"})")},
        {"encode a prefix", request(76, "abcdef", 2),
         answer("qal_im_base64_encode", 76, 0, R"({"ack":"YWI="})")},
        {"encode with len 0", request(76, "abc", 0),
         answer("qal_im_base64_encode", 76, 1, R"({"ack":""})")},
        {"encode len beyond the text reads only the text", request(76, "abc", 100000),
         answer("qal_im_base64_encode", 76, 0, R"({"ack":"YWJj"})")},
        {"encode len of 2^32-1", request(76, "abc", 4294967295u),
         answer("qal_im_base64_encode", 76, 0, R"({"ack":"YWJj"})")},
        {"decode a word", request(77, "d29yZA==", 0),
         answer("qal_im_base64_decode", 77, 0, R"({"ack":"word"})")},
        {"decode stops at a zero byte", request(77, "YWIAY2Q=", 1),
         answer("qal_im_base64_decode", 77, 0, R"({"ack":"ab"})")},
        {"decode malformed text", request(77, "d29y*A==", 8),
         answer("qal_im_base64_decode", 77, 1, R"({"ack":""})")},
        {"decode empty text", request(77, "", 0),
         answer("qal_im_base64_decode", 77, 1, R"({"ack":""})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(row.request), ElementsAre(row.expected));
    }
}

// The compressed or restored bytes are not part of the response, so a client learns just their
// number.
TEST_F(EncodingCommands, GzipCommandsAnswerOnlyTheLength) {
    const std::string text = "a text that the gzip commands compress, a text";
    // Made by the export from the whole text, so an equal length in the command's response shows
    // that both had the same input.
    const std::string compressed = compress(text);
    const std::string compressedLen = std::to_string(compressed.size());
    const std::string textLen = std::to_string(text.size());
    struct Row {
        const char* name;
        std::string request;
        std::string expected;
    };
    // A len past the end is cut to the size of arg, as the equal lengths for 100000 and 4000000000
    // show. For data that is not gzip the export returns 1, yet the command answers result 0; a
    // client can recognise this case only by len 0.
    const Row rows[] = {
        {"comp", request(74, text, std::uint32_t(text.size())),
         answer("qal_im_gzlib_comp", 74, 0, R"({"len":)" + compressedLen + "}")},
        {"comp len beyond the text reads only the text", request(74, text, 100000),
         answer("qal_im_gzlib_comp", 74, 0, R"({"len":)" + compressedLen + "}")},
        {"uncomp", request(75, compressed, std::uint32_t(compressed.size())),
         answer("qal_im_gzlib_uncomp", 75, 0, R"({"len":)" + textLen + "}")},
        {"uncomp len beyond the data reads only the data", request(75, compressed, 4000000000u),
         answer("qal_im_gzlib_uncomp", 75, 0, R"({"len":)" + textLen + "}")},
        {"uncomp of data that is no gzip still answers 0", request(75, "not gzip", 8),
         answer("qal_im_gzlib_uncomp", 75, 0, R"({"len":0})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(row.request), ElementsAre(row.expected));
    }
}

}  // namespace
