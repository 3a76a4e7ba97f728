// The catalogue imjson compiles in: command codes with labels, event names.
#pragma once

#include <string>

namespace refdoc {

// C++ definitions of kCommands (code, label for every code 1 to 101 that has
// a label) and kEventNames (index = event kind).
std::string catalogueSource();

}  // namespace refdoc
