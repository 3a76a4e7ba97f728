// One server per SQLite file: two processes on one file would each hold
// their own sessions and pending deliveries, and neither would hear of the
// other's. The lock is an exclusive flock(2) on the database file itself,
// held while the server lives; SQLite's own locks (fcntl) are another kind
// and are not disturbed by it. The lock goes with the process, so a killed
// server leaves none behind.
#pragma once

#include <string>

namespace imserver {

class DatabaseLock {
  public:
    // Locks the SQLite file at location (created when missing); nothing for
    // ":memory:" or a PostgreSQL URI. Throws std::runtime_error naming the
    // file when another process holds it.
    explicit DatabaseLock(const std::string& location);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace imserver
