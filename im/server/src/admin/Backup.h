// The files of an online backup of the SQLite database. The pages are
// copied by the store itself (Store::backupTo, between the core thread's
// batches); here the copy's file is made first, under a temporary name
// beside the target, and once whole it is turned into a plain database file
// (no write-ahead log), synced and moved to the target. An existing file is
// never overwritten.
#pragma once

#include <cstdint>
#include <string>

namespace imserver {

// Checks target (absolute, its directory there, no file of that name) and
// makes the temporary file (readable by the server's user only); its path.
// Throws std::runtime_error saying why not.
std::string prepareBackup(const std::string& target);

// The copy in partial is whole: moves it to target; its size in bytes.
// Throws std::runtime_error (partial is removed then).
std::int64_t finishBackup(const std::string& partial, const std::string& target);

// Removes a temporary file of a backup that failed.
void abandonBackup(const std::string& partial);

}  // namespace imserver
