/*
 * Takes an exclusive lock on an SQLite database file in the constructor and releases it in the
 * destructor by closing the descriptor.
 */
#include "config/DatabaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "imserver/store/Store.h"

namespace imserver {

DatabaseLock::DatabaseLock(const std::string& location) {
    // No lock is taken here, so fd_ stays -1 and the destructor closes nothing.
    if (location == ":memory:" || location.empty() || location.rfind("file:", 0) == 0 ||
        isPostgresqlLocation(location)) {
        return;
    }
    // Tried without O_CREAT first, so an existing file keeps its mode.
    fd_ = ::open(location.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
        // A new database is readable by its owner only, whatever the umask.
        fd_ = ::open(location.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) ::fchmod(fd_, 0600);
    }
    if (fd_ < 0) return;  // the store reports why it cannot open the file
    // LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close may change errno.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw std::runtime_error("database " + location +
                                     " is in use by another imserver process");
        }
        throw std::runtime_error("cannot lock database " + location + ": " + std::strerror(error));
    }
}

DatabaseLock::~DatabaseLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace imserver
