// Base64 against the RFC 4648 test vectors, line breaks and malformed input.
#include <gtest/gtest.h>

#include <string>

#include "ctk/base64.h"

namespace {

using ctk::Base64;
using ctk::Bytes;
using ctk::String;

// The rows cover each remainder of the length divided by three. One byte left over, as in "f",
// gives two symbols and two padding characters; two left over, as in "fo", give three and one.
TEST(Base64, Rfc4648Vectors) {
    struct Row {
        const char* plain;
        const char* encoded;
    };
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        String encoded;
        EXPECT_TRUE(Base64::encode(row.plain, encoded, false));
        EXPECT_EQ(encoded, row.encoded);
        Bytes decoded;
        EXPECT_TRUE(Base64::decode(row.encoded, decoded));
        EXPECT_EQ(decoded.str(), row.plain);
    }
}

// 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters, 344 in all.
TEST(Base64, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    String encoded;
    ASSERT_TRUE(Base64::encode(ctk::istr(bytes), encoded, false));
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
    // Character 336 starts group 84, which holds bytes 252 to 254; the last byte, 255, stands
    // alone and is padded. This tail uses both '+' and '/'.
    EXPECT_EQ(encoded.substr(336), "/P3+/w==");
    Bytes decoded;
    ASSERT_TRUE(Base64::decode(encoded, decoded));
    EXPECT_EQ(decoded.str(), bytes);
    // A zero byte follows the decoded data without being counted in its size.
    EXPECT_EQ(decoded.c_str()[decoded.size()], '\0');
}

TEST(Base64, LineBreaksEvery76Characters) {
    const std::string bytes(120, 'x');  // 160 characters: lines of 76, 76 and 8
    String encoded;
    ASSERT_TRUE(Base64::encode(ctk::istr(bytes), encoded, true));
    ASSERT_EQ(encoded.size(), 164u);
    // The second break starts at 154: 76 characters, two for the first break and 76 more.
    EXPECT_EQ(encoded.substr(76, 2), "\r\n");
    EXPECT_EQ(encoded.substr(154, 2), "\r\n");
    Bytes decoded;
    ASSERT_TRUE(Base64::decode(encoded, decoded));
    EXPECT_EQ(decoded.str(), bytes);
    // Exactly one full line: no break after it.
    ASSERT_TRUE(Base64::encode(ctk::istr(bytes.substr(0, 57)), encoded, true));
    // 57 bytes are 19 groups of three, which make 19 * 4 = 76 characters.
    EXPECT_EQ(encoded.size(), 76u);
}

TEST(Base64, SkipsLineBreaksAndSpaces) {
    Bytes decoded;
    EXPECT_TRUE(Base64::decode("Zm9v\r\nYmFy \n", decoded));
    EXPECT_EQ(decoded.str(), "foobar");
    // The space splits a group of four, so skipped characters must not count towards the group.
    EXPECT_TRUE(Base64::decode("Zm 8=", decoded));
    EXPECT_EQ(decoded.str(), "fo");
}

TEST(Base64, MalformedInputDecodesToNothing) {
    struct Row {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"character outside the alphabet", "Zm9v!A=="},
        {"tab is not skipped", "Zm9v\tYmFy"},
        {"URL-safe alphabet", "Zm9-"},
        {"length not a multiple of four", "Zm9vY"},
        {"missing padding", "Zg"},
        {"three padding characters", "Z==="},
        {"padding in the middle", "Zg==Zm9v"},
        {"data after padding", "Zm8=A"},
        {"padding then a symbol", "Zm=v"},
        {"only padding", "===="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with eight bytes in it, so the check for empty proves that a refusal clears the
        // output and does not merely leave it alone.
        Bytes decoded("previous", 8);
        EXPECT_FALSE(Base64::decode(row.text, decoded));
        EXPECT_TRUE(decoded.empty());
    }
}

}  // namespace
