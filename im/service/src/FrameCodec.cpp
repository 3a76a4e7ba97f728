#include "messageservice/FrameCodec.h"

#include <algorithm>

#include "ctk/wipe.h"

namespace imservice {
namespace {

void putU32(std::string& out, std::uint32_t value) {
    out.push_back(char((value >> 24) & 0xFF));
    out.push_back(char((value >> 16) & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
    out.push_back(char(value & 0xFF));
}

std::uint32_t getU32(const char* p) {
    auto byte = [p](int i) { return std::uint32_t(static_cast<unsigned char>(p[i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

}  // namespace

bool encodeFrame(std::uint32_t type, std::uint32_t sequence, std::string_view body,
                 std::string& out) {
    if (body.size() > kMaxFrameBody) return false;
    out.clear();
    out.reserve(4 + kFrameHeaderSize + body.size());
    putU32(out, std::uint32_t(kFrameHeaderSize + body.size()));
    out.push_back(char(kProtocolVersion));
    putU32(out, type);
    putU32(out, sequence);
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
    }
    return "unknown";
}

FrameDecoder::~FrameDecoder() {
    ctk::wipeString(buffer_);
}

bool FrameDecoder::feed(std::string_view bytes) {
    if (error_ != FrameError::None) return false;
    if (buffer_.size() + bytes.size() > buffer_.capacity()) {
        // Grown by hand, so that the block it leaves is wiped before release.
        // Only the unconsumed bytes move.
        const std::size_t kept = buffer_.size() - start_;
        std::string larger;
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

void FrameDecoder::parse() {
    for (;;) {
        const std::size_t available = buffer_.size() - start_;
        if (available < 4) break;
        const char* p = buffer_.data() + start_;
        const std::uint32_t length = getU32(p);
        if (length < kFrameHeaderSize) {
            error_ = FrameError::Truncated;
            break;
        }
        if (length - kFrameHeaderSize > maxBody_) {
            error_ = FrameError::Oversize;
            break;
        }
        if (available >= 5 && static_cast<unsigned char>(p[4]) != kProtocolVersion) {
            error_ = FrameError::BadVersion;
            break;
        }
        if (available - 4 < length) break;
        Frame frame;
        frame.type = getU32(p + 5);
        frame.sequence = getU32(p + 9);
        frame.body.assign(p + 4 + kFrameHeaderSize, length - kFrameHeaderSize);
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
        const std::size_t used = buffer_.size();
        buffer_.erase(0, start_);
        ctk::wipeBytes(buffer_.data() + buffer_.size(), used - buffer_.size());
        start_ = 0;
    }
}

}  // namespace imservice
