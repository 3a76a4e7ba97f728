#include "admin/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace imserver {

namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Connection open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path + ": " +
                                 (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
    }
    sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

void syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + path + ": " + std::strerror(error));
}

// Removes the temporary copy unless it was moved into place.
struct Partial {
    std::string path;
    bool kept = false;
    ~Partial() {
        if (!kept) ::unlink(path.c_str());
    }
};

}  // namespace

std::int64_t backupSqlite(const std::string& source, const std::string& target) {
    if (target.empty() || target.front() != '/') {
        throw std::runtime_error("the backup path must be absolute");
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) throw std::runtime_error(target + " exists");
    std::size_t slash = target.rfind('/');
    std::string directory = slash == 0 ? "/" : target.substr(0, slash);
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("no directory " + directory);
    }
    Partial partial{target + ".partial"};
    // Readable by the server's user only, like the database itself.
    int fd =
        ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        partial.kept = true;  // not ours to remove
        throw std::runtime_error("cannot create " + partial.path + ": " + std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    {
        Connection from = open(source, SQLITE_OPEN_READWRITE);
        Connection to = open(partial.path, SQLITE_OPEN_READWRITE);
        sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (backup == nullptr) {
            throw std::runtime_error(std::string("cannot start the backup: ") +
                                     sqlite3_errmsg(to.get()));
        }
        int rc = SQLITE_OK;
        for (int attempt = 0; attempt < 100; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
            sqlite3_sleep(50);
        }
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("the backup failed: ") + sqlite3_errstr(rc));
        }
        // The copy is an ordinary database file, with no log beside it.
        sqlite3_exec(to.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    syncPath(partial.path, O_RDONLY);
    // link() fails rather than replace a file that appeared meanwhile.
    if (::link(partial.path.c_str(), target.c_str()) != 0) {
        throw std::runtime_error("cannot move the backup to " + target + ": " +
                                 std::strerror(errno));
    }
    syncPath(directory, O_RDONLY | O_DIRECTORY);
    if (::stat(target.c_str(), &info) != 0) throw std::runtime_error("the backup vanished");
    return std::int64_t(info.st_size);
}

}  // namespace imserver
