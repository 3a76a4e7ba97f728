// Fuzz target: the wire-frame decoder of the network backend. The input is
// fed once whole and once in pieces whose sizes come from its first bytes;
// both decoders must agree on every frame and on the error. Every decoded
// frame re-encodes to bytes that decode to the same frame.
//
// Every frame's body is then decoded into a message (of the frame's type,
// or for an unknown type the catalogue's message its type picks) as the
// backend decodes it, and written out as the host's text: a body that is not
// UTF-8 is refused as such, and decoding and writing out never take more
// heap than the expansion bound allows. Under the sanitizers the heap is
// measured by the allocator's hooks (the peak of live bytes); every build
// checks that an accepted body's text is within its estimate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "immessage/Registry.h"
#include "imservice/BodyDecoder.h"
#include "imservice/FrameCodec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAL_FUZZ_HEAP_HOOKS 1
#endif
#endif
#if !defined(QAL_FUZZ_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define QAL_FUZZ_HEAP_HOOKS 1
#endif

#ifdef QAL_FUZZ_HEAP_HOOKS
// The sanitizer runtime's allocator interface (GCC does not ship its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

// Small enough that oversize frames are easy to reach.
constexpr std::size_t kFuzzMaxBody = 4096;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame fuzz: %s\n", what);
    std::abort();
}

// Live heap bytes and their peak since the last reset, where measured.
struct HeapMeter {
    static inline long live = 0;
    static inline long peak = 0;
    static inline bool on = false;
#ifdef QAL_FUZZ_HEAP_HOOKS
    static void onMalloc(const volatile void*, std::size_t size) {
        if (!on) return;
        live += long(size);
        if (live > peak) peak = live;
    }
    static void onFree(const volatile void* block) {
        if (on && block != nullptr) live -= long(__sanitizer_get_allocated_size(block));
    }
    static bool install() {
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        return installed;
    }
#else
    static bool install() {
        return false;
    }
#endif
    static void start() {
        live = 0;
        peak = 0;
        on = true;
    }
    static long stop() {
        on = false;
        return peak;
    }
};

// Decodes the body as the backend does and writes the message out as the
// host's text, checking the bound.
void checkDecodeBound(const imservice::Frame& frame) {
    const auto& catalogue = immessage::allMessages();
    std::unique_ptr<immessage::BaseMessage> message = immessage::createMessage(frame.type);
    if (!message) message = immessage::createMessage(catalogue[frame.type % catalogue.size()].type);
    if (!message) fail("a catalogue type makes no message");
    const std::size_t budget = imservice::decodeBudget(frame.body.size());
    const bool measured = HeapMeter::install();
    HeapMeter::start();
    std::size_t textSize = 0;
    const imservice::BodyVerdict verdict = imservice::decodeBody(frame.body, *message, budget);
    if (verdict) textSize = message->toJson().toString(false, true, 0).size();
    const long peak = HeapMeter::stop();
    if (verdict.error == imservice::BodyError::NotUtf8 && imservice::isUtf8(frame.body))
        fail("a UTF-8 body was refused as not UTF-8");
    if (verdict && !imservice::isUtf8(frame.body)) fail("a body that is not UTF-8 was decoded");
    if (verdict && !imservice::withinBudget(verdict.estimate, budget))
        fail("a body beyond its budget was decoded");
    if (verdict && textSize > verdict.estimate.textBytes)
        fail("a decoded message's text is longer than its estimate");
    if (measured && std::size_t(peak) > budget) {
        std::fprintf(stderr, "frame fuzz: %ld bytes built for a body of %zu (bound %zu)\n", peak,
                     frame.body.size(), budget);
        fail("decoding took more than the expansion bound");
    }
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
        // In the frame's version; a version-2 text compressed when that pays.
        const imservice::FrameFormat format{frame.version, 0, kFuzzMaxBody};
        if (!imservice::encodeFrame(frame.type, frame.sequence, frame.body, bytes, format))
            fail("a decoded frame does not encode");
        imservice::FrameDecoder again(kFuzzMaxBody);
        if (!again.feed(bytes)) fail("a re-encoded frame does not decode");
        auto decoded = again.next();
        if (!decoded || !(*decoded == frame) || again.next()) fail("re-encoded frame differs");
        checkDecodeBound(frame);
    }
    return 0;
}
