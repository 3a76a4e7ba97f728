// Scanning the leading decimal integer of a number's text.
#include "ctk/numberValue.h"

namespace ctk {

// On failure magnitude keeps its old value, but negative has already been overwritten. Text after
// the digits is ignored, so "-12.9" gives 12 with negative true.
bool NumberValue::scan(std::string_view text, std::uint64_t limit, std::uint64_t& magnitude,
                       bool& negative) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < n && space(text[i])) ++i;
    negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n || text[i] < '0' || text[i] > '9') return false;
    std::uint64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = unsigned(text[i] - '0');
        // Tests value * 10 + digit against limit before computing it, so the product cannot
        // overflow; limit must be at least 9, or the subtraction could wrap. With limit 32767 and
        // value 3276, digit 7 passes and 8 fails.
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    magnitude = value;
    return true;
}

}  // namespace ctk
