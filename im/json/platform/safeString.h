// Bounds-checked memory and string functions with the semantics of C11
// Annex K: 0 on success, a non-zero errno value on a runtime-constraint
// violation, and the destination emptied where Annex K says so. They live in
// namespace qal so they never collide with a platform's own functions of the
// same names.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define QAL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define QAL_SCANF_FORMAT(fmt, args) __attribute__((format(scanf, fmt, args)))
#else
#define QAL_PRINTF_FORMAT(fmt, args)
#define QAL_SCANF_FORMAT(fmt, args)
#endif

namespace qal {

// Largest size the functions accept; bigger sizes are taken for negative
// values that went through an unsigned conversion.
inline constexpr std::size_t kRsizeMax = SIZE_MAX >> 1;

// Copies count bytes. Null src, count > destSize or overlapping ranges zero
// the whole destination and fail; a null dest or a destSize above kRsizeMax
// fails without writing.
int memcpy_s(void* dest, std::size_t destSize, const void* src, std::size_t count);

// Copies the zero-terminated src with its zero byte. A text that does not fit
// (strlen(src) >= destSize), a null src or overlapping ranges leave
// dest[0] = 0 and fail; a null dest or a destSize of 0 or above kRsizeMax fails
// without writing.
int strcpy_s(char* dest, std::size_t destSize, const char* src);

// Sets count bytes to ch; never optimised away, so it can wipe secrets.
// count > destSize fills destSize bytes and fails.
int memset_s(void* dest, std::size_t destSize, int ch, std::size_t count);

// Formats into dest. Returns the number of characters written (without the
// zero byte), or -1 with dest[0] = 0 (when dest is usable) if the text does
// not fit, the format is null or holds %n, or formatting fails.
int sprintf_s(char* dest, std::size_t destSize, const char* format, ...) QAL_PRINTF_FORMAT(3, 4);

// Scans text like sscanf and returns the number of fields stored, or -1
// (EOF) for a null text or format, and for formats with %s, %c or %[ (which
// need buffer sizes; only numeric conversions are supported).
int sscanf_s(const char* text, const char* format, ...) QAL_SCANF_FORMAT(2, 3);

}  // namespace qal
