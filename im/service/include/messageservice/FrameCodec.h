// The frames that carry messages between the service and the server.
//
//   frame  = length (4 bytes, big-endian: size of everything after it)
//            version (1 byte, kProtocolVersion)
//            type (4 bytes, big-endian: the message's type id)
//            sequence (4 bytes, big-endian)
//            body (the message's JSON text, UTF-8)
//
// A request that expects an answer carries a sequence number other than 0,
// and its answer carries the same number; everything else carries 0.
// FrameDecoder is pure (no I/O, no threads): bytes in, frames out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace imservice {

inline constexpr std::uint8_t kProtocolVersion = 1;
// Bytes of version, type and sequence.
inline constexpr std::size_t kFrameHeaderSize = 9;
// Largest body accepted in either direction.
inline constexpr std::size_t kMaxFrameBody = 16u * 1024u * 1024u;

struct Frame {
    std::uint32_t type = 0;
    std::uint32_t sequence = 0;
    std::string body;
    bool operator==(const Frame&) const = default;
};

// The bytes of one frame. Returns false (and leaves out unchanged) when the
// body is larger than kMaxFrameBody.
bool encodeFrame(std::uint32_t type, std::uint32_t sequence, std::string_view body,
                 std::string& out);

enum class FrameError {
    None,
    Oversize,    // the length announces more than kMaxFrameBody bytes of body
    Truncated,   // the length is too small to hold the header
    BadVersion,  // the version byte is not kProtocolVersion
};

const char* frameErrorName(FrameError error);

// Cuts a byte stream into frames. Bytes may arrive in pieces of any size.
// The first malformed frame stops the decoder for good: the stream can no
// longer be trusted and the connection is to be closed. An oversize frame is
// refused as soon as its length is read, before its body is buffered.
// Consumed bytes are wiped (frames may carry secrets); what stays is the
// frames handed out, which their takers wipe.
class FrameDecoder {
  public:
    explicit FrameDecoder(std::size_t maxBody = kMaxFrameBody) : maxBody_(maxBody) {}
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
    // Changes the largest body accepted from the next frame on (frames
    // already cut are kept).
    void setMaxBody(std::size_t maxBody) { maxBody_ = maxBody; }
    // Bytes of the frame in progress (not yet complete).
    std::size_t pendingBytes() const { return buffer_.size() - start_; }

  private:
    void parse();

    std::size_t maxBody_;
    std::string buffer_;     // unparsed bytes, from start_
    std::size_t start_ = 0;  // consumed prefix of buffer_
    std::deque<Frame> frames_;
    FrameError error_ = FrameError::None;
};

}  // namespace imservice
