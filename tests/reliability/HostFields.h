// What a host does to fill the library's fixed structures: texts into
// fixed-size fields, tokens in Base64.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "ctk/base64.h"
#include "ctk/string.h"

namespace reliabilitytest {

inline std::string base64(const std::string& bytes) {
    ctk::String text;
    ctk::Base64::encode(ctk::istr(bytes), text, false);
    return std::string(text.c_str(), text.size());
}

// The text and its zero into the field; a text that does not fit fails the test.
template <std::size_t N>
void copyField(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace reliabilitytest
