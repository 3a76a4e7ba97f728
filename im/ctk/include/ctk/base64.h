// Base64 with the standard alphabet (RFC 4648 section 4) and '=' padding.
#pragma once

#include "ctk/string.h"

namespace ctk {

class Base64 {
  public:
    // Encodes the bytes of in. lineBreaks = true starts a new line ("\r\n")
    // after every 76 characters, as MIME does; false gives one line.
    static bool encode(istr in, String& out, bool lineBreaks);
    // Decodes in, skipping CR, LF and spaces. Any other character outside the
    // alphabet, a length that is not a multiple of four, or misplaced padding
    // leaves out empty and returns false: malformed input decodes to nothing.
    static bool decode(istr in, Bytes& out);
};

}  // namespace ctk
