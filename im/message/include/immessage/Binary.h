// Raw bytes inside a message (image data and the like). In the JSON form
// they travel as Base64 text, so any byte value survives.
#pragma once

#include <string>
#include <string_view>

namespace immessage {

struct Binary {
    std::string bytes;
    bool operator==(const Binary&) const = default;
};

namespace base64 {
// Standard alphabet with '=' padding, one line (the toolkit's codec).
std::string encode(std::string_view bytes);
// Standard alphabet with '=' padding; line breaks and spaces are skipped.
// False, and out unchanged, for any other character, a length that is not a
// multiple of four, or misplaced padding.
bool decode(std::string_view text, std::string& out);
}  // namespace base64

}  // namespace immessage
