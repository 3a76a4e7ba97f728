// Wiping secrets held in strings.
#pragma once

#include <string>

#include "platform/safeString.h"

// Overwrites every byte the string owns, its spare capacity included, with
// zeros (a write the compiler keeps), then empties it.
inline void secureClear(std::string& text) {
    text.resize(text.capacity());
    qal::memset_s(text.data(), text.size(), 0, text.size());
    text.clear();
}
