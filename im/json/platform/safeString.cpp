// Annex K style bounds-checked functions on top of the C library.
#include "platform/safeString.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qal {

namespace {

// Treats both ranges as half-open. Four bytes at 100 and four at 104 only touch (104 < 104 is
// false), while four at 103 overlap. Two empty ranges never do.
bool overlaps(const void* a, std::size_t aSize, const void* b, std::size_t bSize) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bSize && y < x + aSize;
}

// Writes that the compiler may not drop, even when the memory is never read
// again afterwards.
void setBytes(void* dest, int ch, std::size_t count) {
#if defined(__GNUC__)
    std::memset(dest, ch, count);
    // Emits no instruction, but tells the compiler that the memory may be read, so the memset has
    // to stay.
    __asm__ __volatile__("" : : "r"(dest) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(dest);
    while (count-- != 0) *p++ = static_cast<unsigned char>(ch);
#endif
}

// Finds the conversion letters of a printf/scanf format and reports whether
// any of them is in the refused set.
bool hasConversion(const char* format, const char* refused) {
    // Steps over flags, width, precision and length to the letter: in "%-5ld" it passes "-5l" and
    // tests 'd'.
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0'*123456789.hljztLqI$", *p) != nullptr) ++p;
        // Needed before the next test, since strchr also finds the terminating zero and would
        // report a match.
        if (*p == '\0') return false;
        if (std::strchr(refused, *p) != nullptr) return true;
    }
    return false;
}

}  // namespace

int memcpy_s(void* dest, std::size_t destSize, const void* src, std::size_t count) {
    if (dest == nullptr || destSize > kRsizeMax) return EINVAL;
    // The size test precedes overlaps, so only a count that fits is compared. On failure the whole
    // destination is zeroed: count 10 into 8 bytes clears 8 and returns ERANGE.
    if (src == nullptr || count > destSize || overlaps(dest, count, src, count)) {
        setBytes(dest, 0, destSize);
        return src == nullptr ? EINVAL : (count > destSize ? ERANGE : EINVAL);
    }
    if (count != 0) std::memcpy(dest, src, count);
    return 0;
}

int strcpy_s(char* dest, std::size_t destSize, const char* src) {
    if (dest == nullptr || destSize == 0 || destSize > kRsizeMax) return EINVAL;
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    // Looks at no more than destSize characters, so an unterminated src is not read past that.
    // With destSize 4, "abc" gives 3 and fits; "abcd" gives 4, leaving no room for the zero.
    const std::size_t length = strnlen(src, destSize);
    if (length >= destSize) {
        dest[0] = '\0';
        return ERANGE;
    }
    if (overlaps(dest, length + 1, src, length + 1)) {
        dest[0] = '\0';
        return EINVAL;
    }
    std::memcpy(dest, src, length + 1);
    return 0;
}

int memset_s(void* dest, std::size_t destSize, int ch, std::size_t count) {
    if (dest == nullptr || destSize > kRsizeMax) return EINVAL;
    if (count > destSize) {
        // A count that is too large still fills the whole destination, but reports an error.
        setBytes(dest, ch, destSize);
        return count > kRsizeMax ? EINVAL : ERANGE;
    }
    setBytes(dest, ch, count);
    return 0;
}

int sprintf_s(char* dest, std::size_t destSize, const char* format, ...) {
    if (dest == nullptr || destSize == 0 || destSize > kRsizeMax) return -1;
    // %n is refused because it writes through an argument instead of printing.
    if (format == nullptr || hasConversion(format, "n")) {
        dest[0] = '\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(dest, destSize, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, so 8 characters for 8 bytes means a cut
    // text; it is emptied rather than left partial.
    if (written < 0 || std::size_t(written) >= destSize) {
        dest[0] = '\0';
        return -1;
    }
    return written;
}

int sscanf_s(const char* text, const char* format, ...) {
    // %s, %c and %[ store into buffers whose size is not passed here, so such formats are refused
    // before any argument is read.
    if (text == nullptr || format == nullptr || hasConversion(format, "sc[")) return EOF;
    va_list args;
    va_start(args, format);
    const int stored = std::vsscanf(text, format, args);
    va_end(args);
    return stored;
}

}  // namespace qal
