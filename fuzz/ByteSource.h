// Reads typed values off the tail of a fuzz input. When the bytes run out
// every read yields zero or empty, so any input, however short, is a complete
// description of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qalfuzz {

class ByteSource {
  public:
    ByteSource() = default;
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }

    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    bool flag() { return (byte() & 1u) != 0; }

    // Up to sizeof(T) bytes, little-endian; missing bytes are zero.
    template <class T>
    T integer() {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t(byte()) << (8 * i);
        T out;
        std::memcpy(&out, &value, sizeof(T));
        return out;
    }

    // A length byte (capped at maxLength), then that many bytes.
    std::string text(std::size_t maxLength) {
        std::size_t length = byte();
        if (length > maxLength) length = maxLength;
        if (length > size_) length = size_;
        std::string out(reinterpret_cast<const char*>(data_), length);
        data_ += length;
        size_ -= length;
        return out;
    }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qalfuzz
