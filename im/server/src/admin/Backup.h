// An online backup of the SQLite database: SQLite's backup API copies the
// whole database in one step on a connection of its own, inside one read
// transaction, so the copy is consistent while the server goes on writing
// (write-ahead log: writers do not wait for it). The copy is made under a
// temporary name beside the target and moved to it once complete and
// synced; an existing file is never overwritten.
#pragma once

#include <cstdint>
#include <string>

namespace imserver {

// Copies the database file at source to target (an absolute path whose
// directory exists and where no file is); returns the copy's size in bytes.
// Throws std::runtime_error saying why not.
std::int64_t backupSqlite(const std::string& source, const std::string& target);

}  // namespace imserver
