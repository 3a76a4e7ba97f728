// Texts in the fixed-size fields of the direct-interface structures.
//
// A field holds a zero-terminated text; a field the host filled without a
// zero byte ends at its size, so no read ever leaves the field.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// The field's text, up to its zero byte or its size.
template <std::size_t N>
std::string fixedFieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// True when the field holds 1 to N-1 characters before a zero byte.
template <std::size_t N>
bool fixedFieldHoldsText(const char (&field)[N]) {
    const std::size_t length = strnlen(field, N);
    return length >= 1 && length < N;
}
