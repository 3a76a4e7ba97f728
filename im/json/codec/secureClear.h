// Wiping secrets held in strings.
#pragma once

#include <string>

#include "ctk/wipe.h"

// Overwrites every byte the string owns, its spare capacity included, with
// zeros (a write the compiler keeps), then empties it.
inline void secureClear(std::string& text) {
    ctk::wipeString(text);
}
