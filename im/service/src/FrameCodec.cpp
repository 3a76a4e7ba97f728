/*
 * Turns message bodies into length-prefixed frames and cuts a received byte stream back into them.
 * On the sending side encodeFrame picks a compressed or plain body and writes the header through
 * putHeader. On the receiving side feed collects bytes in buffer_, parse moves complete frames to
 * frames_, and next hands them out in order. The first error sticks: later feeds are refused, but
 * frames completed before it can still be taken. The decoder takes no lock, so its caller must
 * serialise the calls.
 */
#include "imservice/FrameCodec.h"

#include <zlib.h>

#include <algorithm>

#include "ctk/wipe.h"

namespace imservice {
namespace {

// Big-endian, whatever the machine's byte order: 300 goes out as 00 00 01 2C.
void putU32(std::string& out, std::uint32_t value) {
    out.push_back(char((value >> 24) & 0xFF));
    out.push_back(char((value >> 16) & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
    out.push_back(char(value & 0xFF));
}

std::uint32_t getU32(const char* p) {
    // Through unsigned char, because a signed char of 0xFF would widen to 0xFFFFFFFF and spoil the
    // higher bytes.
    auto byte = [p](int i) { return std::uint32_t(static_cast<unsigned char>(p[i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// The text as a zlib stream, or empty when zlib fails.
std::string deflateText(std::string_view text) {
    // The worst-case size, so compress2 cannot run out of room. It then overwrites size with the
    // length it really used.
    uLongf size = compressBound(uLong(text.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    packed.resize(size);
    return packed;
}

// Whether a compressed text of packed bytes may announce text bytes.
bool inflationAllowed(std::size_t packed, std::size_t text) {
    // Both directions use this one rule, so the encoder does not compress a text beyond the ratio
    // the decoder accepts.
    return text <= kMaxInflation * packed + kInflationAllowance;
}

// The length field leaves out its own 4 bytes. Version, type and sequence take 1 + 4 + 4 = 9, so a
// body of 10 gives length 19 and 23 bytes in all. From version 2 on, body must include the
// encoding prefix.
void putHeader(std::string& out, std::size_t body, std::uint8_t version, std::uint32_t type,
               std::uint32_t sequence) {
    out.clear();
    // Room for the whole frame at once: growing during the appends could leave part of a secret
    // body in a released block.
    out.reserve(4 + kFrameHeaderSize + body);
    putU32(out, std::uint32_t(kFrameHeaderSize + body));
    out.push_back(char(version));
    putU32(out, type);
    putU32(out, sequence);
}

}  // namespace

// Every refusal comes before putHeader, so out is unchanged on false. The body must not point into
// out, which putHeader clears first.
bool encodeFrame(std::uint32_t type, std::uint32_t sequence, std::string_view body,
                 std::string& out, const FrameFormat& format) {
    if (format.version < 2) {
        if (body.size() > kMaxFrameBody) return false;
        putHeader(out, body.size(), 1, type, sequence);
        out.append(body);
        return true;
    }
    if (body.size() > format.maxDecoded) return false;
    if (body.size() > format.compressAbove) {
        std::string packed = deflateText(body);
        // Compression is used only if zlib succeeded, it saves bytes, the result fits a frame and
        // the receiver's inflation rule allows it. Otherwise the body falls through to plain.
        const bool usable = !packed.empty() && packed.size() < body.size() &&
                            packed.size() <= kMaxFrameBody &&
                            inflationAllowed(packed.size(), body.size());
        if (usable) {
            putHeader(out, kZlibPrefix + packed.size(), format.version, type, sequence);
            out.push_back(char(BodyEncoding::Zlib));
            putU32(out, std::uint32_t(body.size()));
            out.append(packed);
        }
        // Wiped even when unused, since inflating it would give the text back.
        ctk::wipeString(packed);
        if (usable) return true;
    }
    // A text over this limit can travel only compressed, so it fails here once compression has
    // proved unusable.
    if (body.size() > kMaxFrameBody) return false;
    putHeader(out, kPlainPrefix + body.size(), format.version, type, sequence);
    out.push_back(char(BodyEncoding::Plain));
    out.append(body);
    return true;
}

const char* frameErrorName(FrameError error) {
    switch (error) {
        case FrameError::None:
            return "none";
        case FrameError::Oversize:
            return "oversize frame";
        case FrameError::Truncated:
            return "frame shorter than its header";
        case FrameError::BadVersion:
            return "unknown protocol version";
        case FrameError::BadEncoding:
            return "unknown body encoding";
        case FrameError::InflatesTooFar:
            return "compressed body announced beyond the inflation limit";
        case FrameError::BadCompression:
            return "compressed body corrupt or not of its announced size";
    }
    return "unknown";
}

FrameDecoder::~FrameDecoder() {
    ctk::wipeString(buffer_);
}

bool FrameDecoder::feed(std::string_view bytes) {
    // After an error the next frame's start is unknown, so there is no way to pick up the stream
    // again.
    if (error_ != FrameError::None) return false;
    if (buffer_.size() + bytes.size() > buffer_.capacity()) {
        // Grown by hand, so that the block it leaves is wiped before release.
        // Only the unconsumed bytes move.
        const std::size_t kept = buffer_.size() - start_;
        std::string larger;
        // Doubling keeps repeated growth cheap; the second term covers a large chunk. With
        // capacity 100, 30 bytes kept and 500 arriving, it reserves 530.
        larger.reserve(std::max(2 * buffer_.capacity(), kept + bytes.size()));
        larger.append(buffer_, start_, kept);
        ctk::wipeString(buffer_);
        buffer_.swap(larger);
        start_ = 0;
    }
    buffer_.append(bytes);
    parse();
    return error_ == FrameError::None;
}

std::optional<Frame> FrameDecoder::next() {
    if (frames_.empty()) return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

// An incomplete frame ends the loop with start_ still at its length field, so the next feed
// examines it again from there.
void FrameDecoder::parse() {
    for (;;) {
        const std::size_t available = buffer_.size() - start_;
        if (available < 4) break;
        const char* p = buffer_.data() + start_;
        const std::uint32_t length = getU32(p);
        // Checked first, because the unsigned subtraction below would wrap for a shorter length.
        if (length < kFrameHeaderSize) {
            error_ = FrameError::Truncated;
            break;
        }
        // The body over the limit is refused as soon as the bytes that
        // say so are in: the length, then the version, then (version 2 and
        // later) the encoding.
        const std::size_t wireBody = length - kFrameHeaderSize;
        // The encoding is not known yet, so the longest prefix is allowed for. The checks below
        // tighten this to the prefix that applies.
        if (wireBody > maxBody_ + kZlibPrefix) {
            error_ = FrameError::Oversize;
            break;
        }
        if (available < 5) break;
        const auto version = static_cast<unsigned char>(p[4]);
        if (version == 0 || version > highestVersion_) {
            error_ = FrameError::BadVersion;
            break;
        }
        if (version == 1 && wireBody > maxBody_) {
            error_ = FrameError::Oversize;
            break;
        }
        if (version >= 2 && wireBody > 0 && available > 4 + kFrameHeaderSize) {
            const auto encoding = BodyEncoding(static_cast<unsigned char>(p[4 + kFrameHeaderSize]));
            // An unknown encoding counts as plain here; readVersion2 refuses it once the frame is
            // complete.
            const std::size_t prefix = encoding == BodyEncoding::Zlib ? kZlibPrefix : kPlainPrefix;
            if (wireBody > maxBody_ + prefix) {
                error_ = FrameError::Oversize;
                break;
            }
        }
        if (available - 4 < length) break;
        Frame frame;
        frame.version = version;
        frame.type = getU32(p + 5);
        frame.sequence = getU32(p + 9);
        // A view into buffer_, so the body must be copied out before the buffer is shifted or
        // wiped.
        const std::string_view body(p + 4 + kFrameHeaderSize, length - kFrameHeaderSize);
        if (version == 1) {
            frame.body.assign(body);
        } else if (!readVersion2(body, frame.body)) {
            break;
        }
        frames_.push_back(std::move(frame));
        start_ += 4 + std::size_t(length);
    }
    if (error_ != FrameError::None) {
        ctk::wipeString(buffer_);
        start_ = 0;
        return;
    }
    // Drop the consumed prefix once it is worth the copy. Frames may carry
    // secrets, so no byte of a consumed one stays behind, in the buffer or in
    // the spare room a shift or a growth leaves.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= 64 * 1024)) {
        // Taken before the erase, to know how far old bytes reach. With 70000 bytes and 65536
        // consumed, 4464 move to the front and the 65536 after them are wiped.
        const std::size_t used = buffer_.size();
        buffer_.erase(0, start_);
        ctk::wipeBytes(buffer_.data() + buffer_.size(), used - buffer_.size());
        start_ = 0;
    }
}

bool FrameDecoder::readVersion2(std::string_view body, std::string& text) {
    if (body.size() < kPlainPrefix) {
        error_ = FrameError::Truncated;
        return false;
    }
    const auto encoding = BodyEncoding(static_cast<unsigned char>(body[0]));
    if (encoding == BodyEncoding::Plain) {
        text.assign(body.substr(kPlainPrefix));
        return true;
    }
    if (encoding != BodyEncoding::Zlib) {
        error_ = FrameError::BadEncoding;
        return false;
    }
    if (body.size() < kZlibPrefix) {
        error_ = FrameError::Truncated;
        return false;
    }
    const std::size_t announced = getU32(body.data() + 1);
    const std::string_view packed = body.substr(kZlibPrefix);
    // Checked before the allocation, so a few packed bytes cannot demand a huge block.
    if (announced > maxDecoded_ || !inflationAllowed(packed.size(), announced)) {
        error_ = FrameError::InflatesTooFar;
        return false;
    }
    // Inflated into exactly the announced room: a stream that would give
    // more stops there and is refused.
    text.assign(announced, '\0');
    uLongf produced = uLongf(announced);
    uLong consumed = uLong(packed.size());
    const int status = uncompress2(reinterpret_cast<Bytef*>(text.data()), &produced,
                                   reinterpret_cast<const Bytef*>(packed.data()), &consumed);
    // Fewer bytes produced than announced, or input left over after the stream's end, is refused
    // as well as a zlib error.
    if (status != Z_OK || produced != announced || consumed != packed.size()) {
        ctk::wipeString(text);
        text.clear();
        error_ = FrameError::BadCompression;
        return false;
    }
    return true;
}

}  // namespace imservice
