// Frames: the exact bytes, decoding across any split, and refusal of
// malformed streams.
#include "messageservice/FrameCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using imservice::encodeFrame;
using imservice::Frame;
using imservice::FrameDecoder;
using imservice::FrameError;

std::string encoded(std::uint32_t type, std::uint32_t sequence, std::string_view body) {
    std::string out;
    EXPECT_TRUE(encodeFrame(type, sequence, body, out));
    return out;
}

std::vector<Frame> drain(FrameDecoder& decoder) {
    std::vector<Frame> frames;
    while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
    return frames;
}

TEST(FrameCodec, EncodesLengthVersionTypeSequenceThenBody) {
    const std::string bytes = encoded(0x01020304, 0xA0B0C0D0, R"({"a":1})");
    const std::string expected(
        "\x00\x00\x00\x10"  // 9 + 7 bytes follow
        "\x01"              // version
        "\x01\x02\x03\x04"  // type
        "\xA0\xB0\xC0\xD0"  // sequence
        R"({"a":1})",
        20);
    EXPECT_EQ(bytes, expected);
}

TEST(FrameCodec, RefusesToEncodeABodyOverTheLimit) {
    std::string out = "untouched";
    EXPECT_FALSE(encodeFrame(1, 0, std::string(imservice::kMaxFrameBody + 1, 'x'), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(encodeFrame(1, 0, std::string(imservice::kMaxFrameBody, 'x'), out));
}

// The same stream, cut into pieces of every size, gives the same frames.
TEST(FrameCodec, DecodesAStreamCutAnywhere) {
    const std::vector<Frame> frames = {
        {1000, 1, R"({"server_ip":"127.0.0.1"})"},
        {6, 0, ""},
        {190, 0, std::string("\x00\xFF{}", 4)},
        {0xFFFFFFFF, 0xFFFFFFFF, std::string(300, 'z')},
    };
    std::string stream;
    for (const Frame& f : frames) stream += encoded(f.type, f.sequence, f.body);

    for (std::size_t piece = 1; piece <= stream.size(); piece += (piece < 20 ? 1 : 37)) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        FrameDecoder decoder;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, piece)));
            for (Frame& f : drain(decoder)) got.push_back(std::move(f));
        }
        EXPECT_EQ(got, frames);
        EXPECT_EQ(decoder.pendingBytes(), 0u);
    }
}

TEST(FrameCodec, RefusesMalformedFramesForGood) {
    struct Row {
        const char* name;
        std::string bytes;
        FrameError error;
    };
    const std::string good = encoded(5, 0, "{}");
    const Row rows[] = {
        {"length below the header", std::string("\x00\x00\x00\x08\x01\x00\x00\x00", 8),
         FrameError::Truncated},
        {"length zero", std::string("\x00\x00\x00\x00", 4), FrameError::Truncated},
        {"version 2", std::string("\x00\x00\x00\x09\x02", 5), FrameError::BadVersion},
        {"version 0 after a good frame", good + std::string("\x00\x00\x00\x09\x00", 5),
         FrameError::BadVersion},
        // Refused from the four length bytes alone: the body is never awaited.
        {"one byte over the limit", std::string("\x00\x00\x01\x0A", 4), FrameError::Oversize},
        {"largest length", std::string("\xFF\xFF\xFF\xFF", 4), FrameError::Oversize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameDecoder decoder(256);  // bodies up to 256 bytes
        EXPECT_FALSE(decoder.feed(row.bytes));
        EXPECT_EQ(decoder.error(), row.error);
        // Frames completed before the fault are still handed out.
        const std::size_t before = row.bytes.starts_with(good) ? 1u : 0u;
        EXPECT_EQ(drain(decoder).size(), before);
        // Nothing more is accepted, not even a good frame.
        EXPECT_FALSE(decoder.feed(good));
        EXPECT_FALSE(decoder.next().has_value());
        EXPECT_EQ(decoder.error(), row.error);
    }
}

TEST(FrameCodec, AcceptsABodyOfExactlyTheLimit) {
    FrameDecoder decoder(256);
    ASSERT_TRUE(decoder.feed(encoded(7, 3, std::string(256, 'b'))));
    std::vector<Frame> frames = drain(decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body.size(), 256u);
    EXPECT_EQ(decoder.error(), FrameError::None);
}

}  // namespace
