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
// Standard alphabet with '=' padding, no line breaks.
std::string encode(std::string_view bytes);
// Accepts the standard alphabet with or without padding; false (and out
// unchanged) for any other character or a truncated final group.
bool decode(std::string_view text, std::string& out);
}  // namespace base64

}  // namespace immessage
