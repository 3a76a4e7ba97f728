/*
 * Checks a text in one pass, a character at a time: the lead byte sets the length and the second
 * byte's range. Empty text is valid.
 */
#include "util/Utf8.h"

namespace imserver {

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;   // bounds of the second byte
        unsigned char high = 0xbf;  // (they exclude overlong forms and surrogates)
        // C0 and C1 could only start overlong forms, so they are refused below, like stray
        // continuation bytes.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        // Must come before p[1] is read: a sequence cut off by the end is refused.
        if (end - p < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace imserver
