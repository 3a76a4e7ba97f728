/*
 * Handles a backup's files around the page copy: prepareBackup reserves an empty temporary file,
 * and finishBackup converts, syncs and publishes it under the target name. If the copy itself
 * fails, abandonBackup clears up instead. Failures are reported by exceptions.
 */
#include "admin/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace imserver {

namespace {

void syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    // Saved because close() may overwrite errno before the message is built.
    int error = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + path + ": " + std::strerror(error));
}

// Expects a path with a slash, as prepareBackup ensures: "/var/b.db" gives "/var", and "/b.db"
// gives "/" rather than an empty string.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The copy holds the source's header, which names write-ahead logging: a
// backup is one file, so it is set back to a rollback journal.
void makePlain(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    // The message belongs to the handle, so it is copied before the close; a null handle means
    // SQLite could not allocate one.
    std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot finish the backup: " + why);
}

}  // namespace

std::string prepareBackup(const std::string& target) {
    if (target.empty() || target.front() != '/') {
        throw std::runtime_error("the backup path must be absolute");
    }
    struct stat info {};
    // lstat rather than stat, so a dangling symbolic link also counts as existing.
    if (::lstat(target.c_str(), &info) == 0) throw std::runtime_error(target + " exists");
    std::string directory = directoryOf(target);
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("no directory " + directory);
    }
    std::string partial = target + ".partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + partial + ": " + std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return partial;
}

std::int64_t finishBackup(const std::string& partial, const std::string& target) {
    try {
        makePlain(partial);
        // Synced before the link, so the target name does not appear before its contents are on
        // disk.
        syncPath(partial, O_RDONLY);
        // link() fails rather than replace a file that appeared meanwhile.
        if (::link(partial.c_str(), target.c_str()) != 0) {
            throw std::runtime_error("cannot move the backup to " + target + ": " +
                                     std::strerror(errno));
        }
        ::unlink(partial.c_str());
        // The new name lives in the directory, which needs its own sync to survive a crash.
        syncPath(directoryOf(target), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        abandonBackup(partial);
        throw;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) throw std::runtime_error("the backup vanished");
    return std::int64_t(info.st_size);
}

// Errors are ignored, since either file may already be gone.
void abandonBackup(const std::string& partial) {
    ::unlink(partial.c_str());
    ::unlink((partial + "-journal").c_str());
}

}  // namespace imserver
