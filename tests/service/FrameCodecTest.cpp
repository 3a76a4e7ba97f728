// Frames: the exact bytes, decoding across any split, refusal of malformed
// streams, and version 2: compressed texts, their limits and version-1 peers.
#include "imservice/FrameCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <vector>

namespace {

using imservice::encodeFrame;
using imservice::Frame;
using imservice::FrameDecoder;
using imservice::FrameError;

// One version-1 frame, the format encodeFrame uses when none is given. A refused body is reported
// as a failure but the test goes on with whatever out holds.
std::string encoded(std::uint32_t type, std::uint32_t sequence, std::string_view body) {
    std::string out;
    EXPECT_TRUE(encodeFrame(type, sequence, body, out));
    return out;
}

// Takes out the frames completed so far; the bytes of an unfinished frame stay in the decoder for
// the next feed. It is also used after a refusal, to collect what came before the fault.
std::vector<Frame> drain(FrameDecoder& decoder) {
    std::vector<Frame> frames;
    while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
    return frames;
}

TEST(FrameCodec, EncodesLengthVersionTypeSequenceThenBody) {
    const std::string bytes = encoded(0x01020304, 0xA0B0C0D0, R"({"a":1})");
    // The length field does not count itself: 0x10 is 16, made of version (1), type (4), sequence
    // (4) and the body (7), and the whole frame is 20 bytes. The explicit 20 is needed because the
    // text starts with a zero byte, where a plain C string would end.
    const std::string expected(
        "\x00\x00\x00\x10"  // 9 + 7 bytes follow
        "\x01"              // version
        "\x01\x02\x03\x04"  // type
        "\xA0\xB0\xC0\xD0"  // sequence
        R"({"a":1})",
        20);
    EXPECT_EQ(bytes, expected);
}

// The limit itself is still allowed and one byte more is not. A refusal must leave the caller's
// buffer as it was, with no half-written frame in it.
TEST(FrameCodec, RefusesToEncodeABodyOverTheLimit) {
    std::string out = "untouched";
    EXPECT_FALSE(encodeFrame(1, 0, std::string(imservice::kMaxFrameBody + 1, 'x'), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(encodeFrame(1, 0, std::string(imservice::kMaxFrameBody, 'x'), out));
}

// The same stream, cut into pieces of every size, gives the same frames.
TEST(FrameCodec, DecodesAStreamCutAnywhere) {
    // Covers an empty body, a body with a zero byte and bytes that are not text, the largest type
    // and sequence, and a body of 300 bytes, whose length of 309 (0x135) needs two bytes of the
    // length field.
    const std::vector<Frame> frames = {
        {1000, 1, R"({"server_ip":"127.0.0.1"})"},
        {6, 0, ""},
        {190, 0, std::string("\x00\xFF{}", 4)},
        {0xFFFFFFFF, 0xFFFFFFFF, std::string(300, 'z')},
    };
    std::string stream;
    for (const Frame& f : frames) stream += encoded(f.type, f.sequence, f.body);

    // Sizes 1 to 20 come one by one, so cuts fall at every place within the 13 bytes before a
    // body; after that the steps are 57, 94 and so on.
    for (std::size_t piece = 1; piece <= stream.size(); piece += (piece < 20 ? 1 : 37)) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        FrameDecoder decoder;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, piece)));
            for (Frame& f : drain(decoder)) got.push_back(std::move(f));
        }
        EXPECT_EQ(got, frames);
        // All bytes belonged to complete frames, so nothing may be left waiting.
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
    // Several rows end long before the frame would, so the refusal has to come from the length or
    // version bytes. With bodies of up to 256 bytes, a length of 0x010A is 266, which is 9 of
    // header and 257 of body, one too many; a length below 9 cannot even hold the header.
    const Row rows[] = {
        {"length below the header", std::string("\x00\x00\x00\x08\x01\x00\x00\x00", 8),
         FrameError::Truncated},
        {"length zero", std::string("\x00\x00\x00\x00", 4), FrameError::Truncated},
        {"version 4", std::string("\x00\x00\x00\x09\x04", 5), FrameError::BadVersion},
        {"version 0 after a good frame", good + std::string("\x00\x00\x00\x09\x00", 5),
         FrameError::BadVersion},
        // Refused from the length and version bytes alone: the body is
        // never awaited.
        {"one byte over the limit", std::string("\x00\x00\x01\x0A\x01", 5), FrameError::Oversize},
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
        // The first error stays: the refused feed of a good frame does not replace or clear it.
        EXPECT_EQ(decoder.error(), row.error);
    }
}

// The other side of the "one byte over the limit" row above: a length of 265 (9 + 256) is
// accepted.
TEST(FrameCodec, AcceptsABodyOfExactlyTheLimit) {
    FrameDecoder decoder(256);
    ASSERT_TRUE(decoder.feed(encoded(7, 3, std::string(256, 'b'))));
    std::vector<Frame> frames = drain(decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body.size(), 256u);
    EXPECT_EQ(decoder.error(), FrameError::None);
}

// ---------------------------------------------------------------- version 2

using imservice::FrameFormat;
using imservice::kMaxDecodedBody;
using imservice::kMaxFrameBody;

// The type 1563 (0x061B) and sequence 9 are the ones that zlibFrame writes by hand and the
// version-2 tests expect back, so they have to change together. maxDecoded is the longest text the
// receiver takes after inflation.
std::string encodedV2(std::string_view body, std::size_t maxDecoded = kMaxDecodedBody) {
    std::string out;
    EXPECT_TRUE(encodeFrame(1563, 9, body, out, imservice::version2(maxDecoded)));
    return out;
}

// A text like a list answer: records that repeat their keys.
std::string listText(std::size_t records) {
    std::string text = R"({"result":true,"user_list":[)";
    for (std::size_t i = 0; i < records; ++i) {
        if (i > 0) text += ',';
        text += R"({"account":"user)" + std::to_string(i * 7919 % 100003) + R"(","name":"User )" +
                std::to_string(i) + R"(","mobile":"555-)" + std::to_string(i * 31 % 10007) +
                R"(","desc":""})";
    }
    return text + "]}";
}

// Bytes that do not compress.
std::string noise(std::size_t size) {
    std::string text(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x);
    }
    return text;
}

// A version-2 frame with a zlib body announcing announced bytes.
std::string zlibFrame(std::uint32_t announced, std::string_view packed) {
    std::string bytes;
    const std::uint32_t length = std::uint32_t(9 + 5 + packed.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((length >> shift) & 0xFF));
    bytes += std::string("\x02\x00\x00\x06\x1B\x00\x00\x00\x09\x01", 10);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((announced >> shift) & 0xFF));
    bytes += packed;
    return bytes;
}

// size zero bytes as one zlib stream, compressed piece by piece.
std::string zeroStream(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::string zeros(1u << 20, '\0');
    std::string out;
    char chunk[1 << 16];
    for (std::size_t fed = 0; fed < size;) {
        const std::size_t n = std::min(zeros.size(), size - fed);
        fed += n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(n);
        // Z_FINISH goes with the last piece only; it makes zlib write the end of the stream and
        // its checksum.
        const int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

TEST(FrameCodecVersion2, EncodesAShortTextPlainAfterAnEncodingByte) {
    // One byte longer than the same body in version 1: the encoding byte follows the sequence and
    // is counted in the length, 17 (0x11) instead of 16.
    const std::string expected(
        "\x00\x00\x00\x11"  // 9 + 1 + 7 bytes follow
        "\x02"              // version
        "\x00\x00\x06\x1B"  // type
        "\x00\x00\x00\x09"  // sequence
        "\x00"              // plain
        R"({"a":1})",
        21);
    EXPECT_EQ(encodedV2(R"({"a":1})"), expected);
}

// What the encoder makes of each text, and that the decoder gives it back.
TEST(FrameCodecVersion2, EncodesEachTextTheWayThatFitsAndDecodesItBack) {
    struct Row {
        const char* name;
        std::string text;
        bool compressed;
    };
    // Compression has to pass several conditions. Exactly 64 KiB is still sent plain, noise is
    // sent plain since packing gains nothing, and a megabyte of one letter is sent plain because
    // it would shrink beyond the ratio that the decoder accepts.
    const Row rows[] = {
        {"short: plain", R"({"result":true})", false},
        {"just at the threshold: plain", listText(1).substr(0, 0) + std::string(64 * 1024, ' '),
         false},
        {"a list above the threshold: compressed", listText(5000), true},
        {"a list longer than a plain frame: compressed", listText(300000), true},
        {"noise does not shrink: plain", noise(200 * 1024), false},
        {"one letter repeated inflates too far: plain", std::string(1u << 20, 'a'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = encodedV2(row.text);
        ASSERT_GT(bytes.size(), 14u);
        // Offset 13 is the encoding byte, after length (4), version (1), type (4) and sequence
        // (4); the size check above keeps this read within the frame.
        EXPECT_EQ(bytes[13] == '\x01', row.compressed);
        if (row.compressed) {
            EXPECT_LT(bytes.size(), row.text.size() / 3);
        }
        FrameDecoder decoder(kMaxFrameBody, kMaxDecodedBody);
        ASSERT_TRUE(decoder.feed(bytes)) << imservice::frameErrorName(decoder.error());
        std::vector<Frame> frames = drain(decoder);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].version, 2);
        EXPECT_EQ(frames[0].type, 1563u);
        EXPECT_EQ(frames[0].sequence, 9u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(frames[0].body == row.text);
    }
}

TEST(FrameCodecVersion2, RefusesToEncodeWhatNoFrameCarries) {
    std::string out = "untouched";
    // Over the receiver's limit once inflated.
    EXPECT_FALSE(encodeFrame(1, 0, listText(2000), out, imservice::version2(64 * 1024)));
    // Compressed or not, more than a frame's body.
    EXPECT_FALSE(encodeFrame(1, 0, noise(kMaxFrameBody + 1), out, imservice::version2()));
    // Checked after both refusals, so neither may have written to the buffer.
    EXPECT_EQ(out, "untouched");
}

// Versions 1 and 2 mixed in one stream, cut anywhere.
TEST(FrameCodecVersion2, DecodesBothVersionsCutAnywhere) {
    const std::string list = listText(3000);
    std::string stream =
        encoded(6, 0, "{}") + encodedV2(list) + encodedV2("{}") + encoded(7, 1, "");
    const std::vector<Frame> expected = {
        {6, 0, "{}", 1}, {1563, 9, list, 2}, {1563, 9, "{}", 2}, {7, 1, "", 1}};
    // 13 cuts the first frame just before its body, and 14 cuts a version-2 frame just after its
    // encoding byte when the piece starts with the frame. The last size exceeds the stream and
    // feeds it whole.
    for (std::size_t piece : {1u, 2u, 13u, 14u, 4096u, 1u << 20}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        FrameDecoder decoder(kMaxFrameBody, kMaxDecodedBody);
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, piece)));
            for (Frame& f : drain(decoder)) got.push_back(std::move(f));
        }
        EXPECT_TRUE(got == expected);
    }
}

// Malformed version-2 frames, limits on what a compressed text may
// announce, and a version-1 peer.
TEST(FrameCodecVersion2, RefusesMalformedAndOverLimitFramesForGood) {
    const std::string text = listText(2000);
    // Strips the 18 bytes before the zlib stream: length (4), header (9), encoding (1) and
    // announced size (4). This holds only while the text is long enough to be sent compressed.
    const std::string packed = encodedV2(text).substr(18);
    struct Row {
        const char* name;
        std::string bytes;
        FrameError error;
        std::uint8_t highestVersion = 2;
        std::size_t maxBody = kMaxFrameBody;
    };
    // The announced size is judged before anything is inflated: noise announcing 1,000 bytes fails
    // as BadCompression, but the same noise announcing one byte beyond the ratio fails as
    // InflatesTooFar. A stream must also inflate to exactly its announced size, so one byte either
    // way is refused. In the plain row, 0x010B is 267: 9 of header, 1 of encoding and 257 of text
    // against a limit of 256.
    const Row rows[] = {
        {"no encoding byte",
         std::string("\x00\x00\x00\x09\x02\x00\x00\x00\x01\x00\x00\x00\x00", 13),
         FrameError::Truncated},
        {"zlib without its size",
         std::string("\x00\x00\x00\x0C\x02\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00", 16),
         FrameError::Truncated},
        {"unknown encoding",
         std::string("\x00\x00\x00\x0A\x02\x00\x00\x00\x01\x00\x00\x00\x00\x07", 14),
         FrameError::BadEncoding},
        {"a stream cut short",
         zlibFrame(std::uint32_t(text.size()), packed.substr(0, packed.size() / 2)),
         FrameError::BadCompression},
        {"announces less than it holds", zlibFrame(std::uint32_t(text.size() - 1), packed),
         FrameError::BadCompression},
        {"announces more than it holds", zlibFrame(std::uint32_t(text.size() + 1), packed),
         FrameError::BadCompression},
        {"not zlib at all", zlibFrame(1000, noise(1000)), FrameError::BadCompression},
        {"announces beyond the decoded limit",
         zlibFrame(std::uint32_t(kMaxDecodedBody + 1), noise(2u << 20)),
         FrameError::InflatesTooFar},
        {"announces beyond the inflation ratio",
         zlibFrame(
             std::uint32_t(imservice::kMaxInflation * 1000 + imservice::kInflationAllowance + 1),
             noise(1000)),
         FrameError::InflatesTooFar},
        // Refused once the encoding byte says how long the text may be.
        {"a plain text one byte over the limit",
         std::string("\x00\x00\x01\x0B\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00", 14),
         FrameError::Oversize, 2, 256},
        {"a version-1 peer", encodedV2("{}"), FrameError::BadVersion, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameDecoder decoder(row.maxBody, kMaxDecodedBody);
        // Has to come before the feed, since the version is judged as the bytes arrive. With 1 as
        // the highest, a well-formed version-2 frame is refused like an unknown version.
        decoder.setHighestVersion(row.highestVersion);
        EXPECT_FALSE(decoder.feed(row.bytes));
        EXPECT_EQ(decoder.error(), row.error) << imservice::frameErrorName(decoder.error());
        EXPECT_FALSE(decoder.next().has_value());
        EXPECT_FALSE(decoder.feed(encoded(5, 0, "{}")));
    }
}

// Peak resident memory of this process (reset with resetPeakMemory).
std::size_t peakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Writing 5 to clear_refs sets the high-water mark back to the memory resident now. The flush
// sends the write at once and lets its failure show in the result; otherwise it would wait for the
// destructor.
bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

// 256 MiB of zeros in about 256 KiB of zlib stream: refused once the room
// it announced is full, with no more memory than that room.
TEST(FrameCodecVersion2, RefusesABombWithBoundedMemory) {
    const std::string bomb = zeroStream(std::size_t(256) << 20);
    const std::uint32_t announced = 8u << 20;
    ASSERT_LT(bomb.size(), 1u << 20);
    // Keeps the announced size within the allowed ratio, so the frame gets as far as inflation. If
    // it did not, the refusal would be InflatesTooFar and no memory would be put to the test.
    ASSERT_LE(announced, imservice::kMaxInflation * bomb.size());
    const std::string frame = zlibFrame(announced, bomb);
    // Done after the bomb and its frame are built, so that the memory used to make them does not
    // hide what the decoder adds.
    if (!resetPeakMemory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const std::size_t before = peakMemory();
    FrameDecoder decoder(kMaxFrameBody, kMaxDecodedBody);
    EXPECT_FALSE(decoder.feed(frame));
    EXPECT_EQ(decoder.error(), FrameError::BadCompression);
    // The frame is copied into the decoder, the text inflated into its room.
    EXPECT_LT(peakMemory() - before, announced + 2 * frame.size() + (8u << 20));
}

}  // namespace
