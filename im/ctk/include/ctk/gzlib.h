// gzip compression of texts and decompression of gzip (or zlib) data.
// Buffers handed out are malloc allocations: release them with free().
#pragma once

#include <cstddef>

namespace ctk::gzlib {

// Outputs larger than this are refused, so a small hostile input cannot make
// the process allocate without bound.
inline constexpr std::size_t kMaxOutput = std::size_t(256) << 20;

// Compresses the first *length bytes of text (if *length <= 0, the text up to
// its zero byte) into the gzip format. On success *out is a new buffer and
// *length its size; on failure false, *out = null and *length = 0.
bool comp(const char* text, char** out, int* length);

// Decompresses *length bytes of gzip data (concatenated members are read in
// turn; the zlib format is accepted too). On success *out is a new buffer of
// *length bytes followed by one zero byte; on failure (corrupt or truncated
// input, output beyond kMaxOutput) false, *out = null and *length = 0.
bool uncomp(const char* data, char** out, int* length);

}  // namespace ctk::gzlib
