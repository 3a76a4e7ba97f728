// The message catalogue of the protocol documentation, made from the class
// declarations so that it cannot drift from them.
#pragma once

#include <string>
#include <string_view>

namespace immessage {

// The "## Message catalogue" section in Markdown, up to (not including) the
// next second-level heading.
std::string messageCatalogue();

// document with its "## Message catalogue" section replaced by catalogue (or
// the section appended when there is none); the other sections stay as they are.
std::string replaceCatalogue(std::string_view document, std::string_view catalogue);

}  // namespace immessage
