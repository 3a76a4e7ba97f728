// Base64 for the Binary members of messages, on the toolkit's codec.
#include <utility>

#include "ctk/base64.h"
#include "immessage/Binary.h"

namespace immessage::base64 {

std::string encode(std::string_view bytes) {
    ctk::String text;
    ctk::Base64::encode(ctk::istr(bytes), text, false);
    return text;
}

bool decode(std::string_view text, std::string& out) {
    ctk::Bytes bytes;
    if (!ctk::Base64::decode(ctk::istr(text), bytes)) return false;
    out = std::move(bytes.str());
    return true;
}

}  // namespace immessage::base64
