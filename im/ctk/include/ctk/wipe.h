// Wiping secrets from memory before it is released or reused.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace ctk {

// Overwrites size bytes at bytes with zeros, in a way the compiler keeps
// even when the memory is released right after.
inline void wipeBytes(void* bytes, std::size_t size) {
    if (bytes == nullptr || size == 0) return;
    std::memset(bytes, 0, size);
#if defined(__GNUC__) || defined(__clang__)
    // The memory is "used" here, so the stores above cannot be dropped.
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
#else
    volatile unsigned char* touch = static_cast<volatile unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) touch[i] = 0;
#endif
}

// Overwrites every byte the string owns, its spare capacity included, then
// empties it.
inline void wipeString(std::string& text) {
    text.resize(text.capacity());
    wipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace ctk
