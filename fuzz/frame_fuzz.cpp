// Fuzz target: the wire-frame decoder of the network backend. The input is
// fed once whole and once in pieces whose sizes come from its first bytes;
// both decoders must agree on every frame and on the error. Every decoded
// frame re-encodes to bytes that decode to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imservice/FrameCodec.h"

namespace {

// Small enough that oversize frames are easy to reach.
constexpr std::size_t kFuzzMaxBody = 4096;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame fuzz: %s\n", what);
    std::abort();
}

std::vector<imservice::Frame> drain(imservice::FrameDecoder& decoder) {
    std::vector<imservice::Frame> frames;
    while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the following bytes are piece sizes.
    const std::size_t pieceCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* pieces = data + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + pieceCount),
                                  size - 1 - pieceCount);

    imservice::FrameDecoder whole(kFuzzMaxBody);
    const bool wholeOk = whole.feed(stream);
    std::vector<imservice::Frame> wholeFrames = drain(whole);

    imservice::FrameDecoder split(kFuzzMaxBody);
    std::vector<imservice::Frame> splitFrames;
    bool splitOk = true;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < stream.size(); ++i) {
        std::size_t length = pieceCount == 0 ? 1 : pieces[i % pieceCount];
        if (length == 0) length = 1;
        length = std::min(length, stream.size() - offset);
        splitOk = split.feed(stream.substr(offset, length)) && splitOk;
        offset += length;
        for (auto& frame : drain(split)) splitFrames.push_back(std::move(frame));
    }
    if (wholeOk != splitOk) fail("whole and split feeds disagree on the verdict");
    if (whole.error() != split.error()) fail("whole and split feeds disagree on the error");
    if (wholeFrames != splitFrames) fail("whole and split feeds disagree on the frames");
    if (!wholeOk && whole.feed("x")) fail("a failed decoder accepted more bytes");
    if (wholeOk && whole.pendingBytes() > stream.size()) fail("more pending than fed");

    for (const auto& frame : wholeFrames) {
        if (frame.body.size() > kFuzzMaxBody) fail("a frame beyond the limit was accepted");
        std::string bytes;
        if (!imservice::encodeFrame(frame.type, frame.sequence, frame.body, bytes))
            fail("a decoded frame does not encode");
        imservice::FrameDecoder again(kFuzzMaxBody);
        if (!again.feed(bytes)) fail("a re-encoded frame does not decode");
        auto decoded = again.next();
        if (!decoded || !(*decoded == frame) || again.next()) fail("re-encoded frame differs");
    }
    return 0;
}
