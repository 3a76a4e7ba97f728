// The cost of one sync of the disk a server's database lives on: what a
// durable answer waits for at least once.
#pragma once

#include <string>

#include "Load.h"

namespace imload {

// Appends 8 KiB to a fresh file in directory and fdatasyncs it, rounds
// times (as a write-ahead log is written); the spread of the syncs. Throws
// std::runtime_error when the file cannot be written.
Spread measureDiskSync(const std::string& directory, int rounds);

}  // namespace imload
