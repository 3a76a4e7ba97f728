// Unloading the library from a test: a hang means something joins a thread
// while the library is being unloaded (on Windows that waits on the loader
// lock the ending thread needs), and the process could then neither unload
// nor exit, so it is ended on the spot with a failure.
#pragma once

#include <cstddef>

#include "abi/LibraryLoader.h"

namespace abitest {

// Unloads library, or fails the test and ends the process when that has not
// finished within 20 seconds.
void unloadOrEndTheProcess(LibraryLoader& library);

}  // namespace abitest
