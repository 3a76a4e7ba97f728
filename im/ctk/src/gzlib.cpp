// gzip through zlib's deflate/inflate with the gzip wrapper.
#include "ctk/gzlib.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace ctk::gzlib {

namespace {

constexpr int kGzipWindow = 15 + 16;  // gzip wrapper
constexpr int kAnyWindow = 15 + 32;   // gzip or zlib, detected from the header
// Lengths are handed back through an int, so INT_MAX caps the output even if kMaxOutput is larger.
constexpr std::size_t kLimit = kMaxOutput < std::size_t(INT_MAX) ? kMaxOutput : INT_MAX;

// Clears whichever results the caller supplied and returns false, so that an error path can return
// it directly. The input length held in *length is lost.
bool failed(char** out, int* length) {
    if (out != nullptr) *out = nullptr;
    if (length != nullptr) *length = 0;
    return false;
}

// Owns a block from realloc: an early return frees it through the destructor, until release()
// hands it over.
struct Buffer {
    char* data = nullptr;
    std::size_t size = 0;
    ~Buffer() { std::free(data); }
    bool grow(std::size_t wanted) {
        void* bigger = std::realloc(data, wanted);
        // A failed realloc leaves the old block valid, so data must keep pointing to it.
        if (bigger == nullptr) return false;
        data = static_cast<char*>(bigger);
        size = wanted;
        return true;
    }
    char* release() {
        char* p = data;
        data = nullptr;
        return p;
    }
};

}  // namespace

// A *length of zero or less means that text ends at its zero byte. On success the caller owns
// *out, which has no terminator of its own.
bool comp(const char* text, char** out, int* length) {
    if (text == nullptr || out == nullptr || length == nullptr) return failed(out, length);
    const std::size_t inSize = *length > 0 ? std::size_t(*length) : std::strlen(text);
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return failed(out, length);
    }
    const uLong bound = deflateBound(&zs, uLong(inSize));
    Buffer buffer;
    // The bound covers the worst case, so the single deflate call below can finish the stream;
    // anything but Z_STREAM_END is a failure.
    bool ok = bound <= kLimit && buffer.grow(bound == 0 ? 1 : bound);
    if (ok) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
        zs.avail_in = uInt(inSize);
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data);
        zs.avail_out = uInt(buffer.size);
        ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    }
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (!ok) return failed(out, length);
    *out = buffer.release();
    *length = int(produced);
    return true;
}

// Inflates into a buffer that doubles when full, joining the output of concatenated members.
// *length is the input size on entry and must be positive; on success it is the output size.
bool uncomp(const char* data, char** out, int* length) {
    if (data == nullptr || out == nullptr || length == nullptr || *length <= 0) {
        return failed(out, length);
    }
    const std::size_t inSize = std::size_t(*length);
    z_stream zs{};
    if (inflateInit2(&zs, kAnyWindow) != Z_OK) return failed(out, length);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(inSize);

    Buffer buffer;
    std::size_t produced = 0;
    // Input of 200 bytes starts with 1024 bytes of room, input of 1000 with 4000, both capped by
    // later growth at kLimit + 1.
    bool ok = buffer.grow(inSize < 256 ? 1024 : (inSize * 4 < kLimit ? inSize * 4 : kLimit));
    while (ok) {
        if (produced == buffer.size) {
            // One byte beyond the limit is enough to know the output is too big.
            if (buffer.size > kLimit) {
                ok = false;
                break;
            }
            std::size_t next = buffer.size * 2;
            if (next > kLimit + 1) next = kLimit + 1;
            if (!buffer.grow(next)) {
                ok = false;
                break;
            }
        }
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data + produced);
        zs.avail_out = uInt(buffer.size - produced);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // Counted from the buffer because inflateReset sets zs.total_out back to zero for each
        // member.
        produced = buffer.size - zs.avail_out;
        if (rc == Z_STREAM_END) {
            // Leftover input must be another complete stream; other trailing bytes make the whole
            // call fail.
            if (zs.avail_in == 0) break;
            // Another gzip member follows.
            if (inflateReset(&zs) != Z_OK) ok = false;
            continue;
        }
        // Truncated input may first return Z_OK; the next call then makes no progress and gives
        // Z_BUF_ERROR with output room left, which ends the loop.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
            ok = false;  // corrupt data, or input ended inside the stream
        }
    }
    inflateEnd(&zs);
    // Trims the block to the output plus a terminator, which *length does not count.
    if (!ok || produced > kLimit || !buffer.grow(produced + 1)) return failed(out, length);
    buffer.data[produced] = '\0';
    *out = buffer.release();
    *length = int(produced);
    return true;
}

}  // namespace ctk::gzlib
