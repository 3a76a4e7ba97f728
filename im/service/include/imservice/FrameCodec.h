// The frames that carry messages between the service and the server.
//
//   frame  = length (4 bytes, big-endian: size of everything after it)
//            version (1 byte: 1, 2 or 3)
//            type (4 bytes, big-endian: the message's type id)
//            sequence (4 bytes, big-endian)
//            body
//
// Version 1: the body is the message's JSON text, UTF-8.
// Version 2: the body starts with an encoding byte. 0: the JSON text
// follows. 1: the text's size (4 bytes, big-endian) follows, then the text
// as a zlib stream (RFC 1950). A version-2 peer reads frames of both
// versions; a version-1 peer refuses a version-2 frame as malformed.
// Version 3: framed as version 2. Its client receipts the chat messages
// pushed to it (docs/protocol.md, "Delivery receipts"); a peer of an
// earlier version refuses its frames as malformed.
//
// A body's text, or its compressed text, is at most kMaxFrameBody bytes
// (the version-2 prefix of encoding and size is not counted). A compressed
// text is at most kMaxDecodedBody bytes once inflated and at most
// kMaxInflation times its compressed size (plus kInflationAllowance), both
// checked against the announced size before anything is inflated; the
// inflation stops at the announced size.
//
// A request that expects an answer carries a sequence number other than 0,
// and its answer carries the same number; everything else carries 0.
// FrameDecoder is pure (no I/O, no threads): bytes in, frames out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace imservice {

// The newest version this code speaks.
inline constexpr std::uint8_t kProtocolVersion = 3;
// Bytes of version, type and sequence.
inline constexpr std::size_t kFrameHeaderSize = 9;
// Largest body (plain text, or compressed text) accepted in either direction.
inline constexpr std::size_t kMaxFrameBody = 16u * 1024u * 1024u;
// Largest text a compressed version-2 body may carry.
inline constexpr std::size_t kMaxDecodedBody = 64u * 1024u * 1024u;
// A compressed body inflates to at most kMaxInflation times its size plus
// kInflationAllowance.
inline constexpr std::size_t kMaxInflation = 64;
inline constexpr std::size_t kInflationAllowance = 64u * 1024u;
// Version-2 texts longer than this travel compressed (when that pays).
inline constexpr std::size_t kCompressAbove = 64u * 1024u;
// Bytes of a version-2 body before the text: the encoding, and for a
// compressed text its size.
inline constexpr std::size_t kPlainPrefix = 1;
inline constexpr std::size_t kZlibPrefix = 5;

enum class BodyEncoding : std::uint8_t { Plain = 0, Zlib = 1 };

struct Frame {
    std::uint32_t type = 0;
    std::uint32_t sequence = 0;
    std::string body;  // the JSON text, inflated when it travelled compressed
    std::uint8_t version = 1;
    bool operator==(const Frame&) const = default;
};

// How a frame is written.
struct FrameFormat {
    std::uint8_t version = 1;
    // Version 2: a text longer than this is compressed, unless that does not
    // make it shorter or would inflate beyond kMaxInflation.
    std::size_t compressAbove = std::numeric_limits<std::size_t>::max();
    // Version 2: the largest text the receiver takes once inflated.
    std::size_t maxDecoded = kMaxDecodedBody;
};

// The version-2 format with the usual threshold, for a receiver that takes
// texts of up to maxDecoded bytes.
inline FrameFormat version2(std::size_t maxDecoded = kMaxDecodedBody) {
    return FrameFormat{2, kCompressAbove, maxDecoded};
}

// The format of version (1, 2 or 3) for a receiver that takes texts of up
// to maxDecoded bytes.
inline FrameFormat formatOf(std::uint8_t version, std::size_t maxDecoded = kMaxDecodedBody) {
    if (version < 2) return FrameFormat{};
    return FrameFormat{version, kCompressAbove, maxDecoded};
}

// The bytes of one frame. Returns false (and leaves out unchanged) when the
// body does not fit: longer than kMaxFrameBody and (version 2) not to be
// compressed to that size within kMaxInflation, or (version 2) longer than
// format.maxDecoded.
bool encodeFrame(std::uint32_t type, std::uint32_t sequence, std::string_view body,
                 std::string& out, const FrameFormat& format = FrameFormat{});

enum class FrameError {
    None,
    Oversize,        // the header announces more than the largest body accepted
    Truncated,       // the length is too small to hold the header
    BadVersion,      // a version this decoder does not read
    BadEncoding,     // a version-2 body of an unknown encoding
    InflatesTooFar,  // a compressed text announced beyond the limit or the ratio
    BadCompression,  // a compressed text that is corrupt or not of its announced size
};

const char* frameErrorName(FrameError error);

// Cuts a byte stream into frames. Bytes may arrive in pieces of any size.
// The first malformed frame stops the decoder for good: the stream can no
// longer be trusted and the connection is to be closed. An oversize frame is
// refused as soon as its header says so, before its body is buffered; a
// compressed text announced beyond the limits before it is inflated.
// Consumed bytes are wiped (frames may carry secrets); what stays is the
// frames handed out, which their takers wipe.
class FrameDecoder {
  public:
    // maxBody bounds a body (plain text or compressed text), maxDecoded the
    // text a compressed body inflates to (never below maxBody).
    explicit FrameDecoder(std::size_t maxBody = kMaxFrameBody, std::size_t maxDecoded = 0)
        : maxBody_(maxBody), maxDecoded_(std::max(maxBody, maxDecoded)) {}
    // Frames may carry secrets: the bytes still buffered are wiped.
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Takes more bytes. Returns false once the stream is malformed (also for
    // every later call); the frames completed before the fault stay available.
    bool feed(std::string_view bytes);
    // The next complete frame, oldest first.
    std::optional<Frame> next();

    FrameError error() const { return error_; }
    // Changes the largest wire body and inflated text accepted from the next
    // frame on (frames already cut are kept).
    void setMaxBody(std::size_t maxBody) {
        maxBody_ = maxBody;
        maxDecoded_ = maxBody;
    }
    // Frames of a later version are refused (1: as a version-1 peer does).
    void setHighestVersion(std::uint8_t version) { highestVersion_ = version; }
    // Bytes of the frame in progress (not yet complete).
    std::size_t pendingBytes() const { return buffer_.size() - start_; }

  private:
    void parse();
    // The frame's text from its version-2 body; false with error_ set.
    bool readVersion2(std::string_view body, std::string& text);

    std::size_t maxBody_;
    std::size_t maxDecoded_;
    std::uint8_t highestVersion_ = kProtocolVersion;
    std::string buffer_;     // unparsed bytes, from start_
    std::size_t start_ = 0;  // consumed prefix of buffer_
    std::deque<Frame> frames_;
    FrameError error_ = FrameError::None;
};

}  // namespace imservice
