#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imserver/ServerLog.h"
#include "imserver/store/SqlDatabase.h"
#include "store/SqliteWalIndex.h"
#include "store/WalCheckpointer.h"

namespace imserver::sql {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StoreError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Creates the database file readable by its owner only, whatever the umask:
// it holds password and token hashes and every message. SQLite gives its
// -wal and -shm files the mode of the database file.
void createPrivately(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // there already (or not creatable: the open below says why)
    ::fchmod(fd, 0600);
    ::close(fd);
}

[[noreturn]] void failSystem(const std::string& what) {
    throw StoreError(what + ": " + std::strerror(errno));
}

// Makes a database's write-ahead log durable, from any thread: a descriptor
// of its own on the -wal file, since fdatasync() flushes a file whoever
// wrote to it. SQLite runs with synchronous = NORMAL, so its commits only
// write the log (and its checkpoints sync what they copy themselves).
class WalSync {
  public:
    explicit WalSync(const std::string& databasePath) : path_(databasePath + "-wal") {
        std::size_t slash = databasePath.rfind('/');
        directory_ = slash == std::string::npos ? "." : databasePath.substr(0, slash + 1);
    }
    ~WalSync() {
        if (fd_ >= 0) ::close(fd_);
    }
    WalSync(const WalSync&) = delete;
    WalSync& operator=(const WalSync&) = delete;

    // After a failed fdatasync() the kernel may have dropped the log's
    // unwritten pages and a later call may still succeed: the log can no
    // longer be trusted, so every later sync fails too.
    void sync() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            throw StoreError("an earlier sync of " + path_ +
                             " failed; commits since may be lost (restart the server)");
        }
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) failSystem("cannot sync " + path_);
        // SQLite removes the log when its last connection closes; another
        // connection's open creates it again.
        if (fd_ < 0 || now.st_ino != inode_ || now.st_dev != device_) reopen();
        if (::fdatasync(fd_) != 0) {
            failed_ = true;
            failSystem("cannot sync " + path_);
        }
    }

  private:
    void reopen() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat opened {};
        if (fd_ < 0 || ::fstat(fd_, &opened) != 0) failSystem("cannot open " + path_);
        inode_ = opened.st_ino;
        device_ = opened.st_dev;
        // A new log's name must reach the disk too.
        int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) failSystem("cannot open " + directory_);
        int synced = ::fsync(dir);
        ::close(dir);
        if (synced != 0) failSystem("cannot sync " + directory_);
    }

    const std::string path_;
    std::string directory_;
    std::mutex mutex_;
    int fd_ = -1;  // guarded by mutex_, like the two below
    ino_t inode_ = 0;
    dev_t device_ = 0;
    bool failed_ = false;
};

// A compiled statement kept by the database for reuse, and whether a
// SqliteStatement holds it now.
struct KeptStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};

class SqliteStatement final : public StatementEngine {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            fail(db, "prepare failed for \"" + std::string(sql) + "\"");
        }
    }
    // Uses a kept statement; resets it and gives it back on destruction.
    SqliteStatement(sqlite3* db, KeptStatement& kept) : db_(db), stmt_(kept.stmt), kept_(&kept) {
        kept.inUse = true;
    }
    ~SqliteStatement() override {
        if (kept_ == nullptr) {
            sqlite3_finalize(stmt_);
            return;
        }
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        kept_->inUse = false;
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, std::int64_t value) override {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind failed");
    }
    void bind(int index, std::string_view text) override {
        if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) != SQLITE_OK) {
            fail(db_, "bind failed");
        }
    }
    void bindBlob(int index, std::string_view bytes) override {
        if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
            fail(db_, "bind failed");
        }
    }
    void bindNull(int index) override {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind failed");
    }
    bool step() override {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "step failed");
    }
    std::int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const override {
        const unsigned char* data = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(data), size);
    }
    std::string blob(int column) const override {
        const void* data = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }
    bool isNull(int column) const override {
        return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
    }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    KeptStatement* kept_ = nullptr;
};

// sqlite3_backup from the store's connection into a connection of its own
// to the target file. SQLite updates the copy itself when the source is
// changed through the same connection between steps.
class SqliteBackup final : public StoreBackup {
  public:
    SqliteBackup(sqlite3* source, const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &target_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::string why = target_ != nullptr ? sqlite3_errmsg(target_) : "out of memory";
            sqlite3_close(target_);
            throw StoreError("cannot open " + path + ": " + why);
        }
        backup_ = sqlite3_backup_init(target_, "main", source, "main");
        if (backup_ == nullptr) {
            std::string why = sqlite3_errmsg(target_);
            sqlite3_close(target_);
            throw StoreError("cannot start the backup: " + why);
        }
    }
    ~SqliteBackup() override {
        if (backup_ != nullptr) sqlite3_backup_finish(backup_);
        sqlite3_close(target_);
    }
    SqliteBackup(const SqliteBackup&) = delete;
    SqliteBackup& operator=(const SqliteBackup&) = delete;

    bool step(int pages) override {
        int rc = sqlite3_backup_step(backup_, pages);
        if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
        if (rc != SQLITE_DONE)
            throw StoreError(std::string("the backup failed: ") + sqlite3_errstr(rc));
        rc = sqlite3_backup_finish(backup_);
        backup_ = nullptr;
        if (rc != SQLITE_OK)
            throw StoreError(std::string("the backup failed: ") + sqlite3_errstr(rc));
        return true;
    }

  private:
    sqlite3* target_ = nullptr;
    sqlite3_backup* backup_ = nullptr;
};

class SqliteDatabase final : public DatabaseEngine {
  public:
    explicit SqliteDatabase(const std::string& path) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        createPrivately(path);
        const char* vfs = walIndexInMemoryVfs();
        if (sqlite3_open_v2(path.c_str(), &db_, flags, vfs) != SQLITE_OK) {
            std::string message = "cannot open database " + path;
            sqlite3* db = db_;
            db_ = nullptr;
            StoreError error(message + ": " +
                             (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
            sqlite3_close(db);
            throw error;
        }
        sqlite3_busy_timeout(db_, 5000);
        try {
            exec("PRAGMA foreign_keys = ON");
            if (path != ":memory:") {
                // The log's index lives in this process's memory (see
                // SqliteWalIndex.h): no file mapped into memory that a full
                // disk could turn into a SIGBUS, and no other process on the
                // file while the server has it open.
                exec("PRAGMA journal_mode = WAL");
                if (path.empty() || path.rfind("file:", 0) == 0) {
                    exec("PRAGMA synchronous = FULL");  // no log file of a known name
                } else {
                    // Commits write the log; walSync_ makes it durable (at
                    // once in commit(), later in sync() after
                    // commitUnsynced()).
                    exec("PRAGMA synchronous = NORMAL");
                    walSync_ = std::make_unique<WalSync>(path);
                }
                // Room for a whole batch of writes: pages spilled to the log
                // in the middle of a transaction are written twice.
                exec("PRAGMA cache_size = -32768");
                checkpointAtOpen();
                if (walSync_ != nullptr) {
                    checkpointer_ = std::make_unique<WalCheckpointer>(path, db_, vfs);
                } else {
                    exec("PRAGMA wal_autocheckpoint = 4000");
                }
            }
            // The undo records of the savepoints inside a batch.
            exec("PRAGMA temp_store = MEMORY");
        } catch (...) {
            checkpointer_.reset();
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteDatabase() override {
        checkpointer_.reset();  // its connection closes first: the last one copies the log
        for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
        sqlite3_close(db_);
    }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    Dialect dialect() const override { return Dialect::Sqlite; }
    // Each text is compiled once and kept; a fresh statement only while the
    // kept one is in use (a statement run inside another's loop).
    std::unique_ptr<StatementEngine> prepare(std::string_view sql) override {
        // The store's texts are a fixed set; the bound only guards against a
        // caller that builds new texts without end.
        constexpr std::size_t kMaxKept = 512;
        std::string key(sql);
        auto it = kept_.find(key);
        if (it == kept_.end()) {
            if (kept_.size() >= kMaxKept) return std::make_unique<SqliteStatement>(db_, sql);
            KeptStatement kept;
            if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                   &kept.stmt, nullptr) != SQLITE_OK) {
                sqlite3_finalize(kept.stmt);
                fail(db_, "prepare failed for \"" + key + "\"");
            }
            it = kept_.emplace(std::move(key), kept).first;
        }
        if (it->second.inUse) return std::make_unique<SqliteStatement>(db_, sql);
        return std::make_unique<SqliteStatement>(db_, it->second);
    }
    void exec(const char* sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "unknown error";
            sqlite3_free(message);
            throw StoreError(std::string("statement failed: ") + text);
        }
    }
    void begin() override {
        if (depth_ == 0) {
            exec("BEGIN IMMEDIATE");
            doomed_ = false;
        }
        ++depth_;
    }
    // Ends a level of the transaction, committing (without a sync) at the
    // outermost.
    void end() {
        if (depth_ == 0) return;
        if (--depth_ > 0) return;
        if (doomed_) {
            undo();
            throw StoreError("transaction rolled back: an inner part of it failed");
        }
        try {
            exec("COMMIT");
        } catch (...) {
            undo();
            throw;
        }
    }
    void commit() override {
        commitUnsynced();
        if (walSync_ != nullptr) sync();
    }
    void commitUnsynced() override {
        bool outermost = depth_ == 1;
        end();
        if (outermost && walSync_ != nullptr) unsynced_ = true;
    }
    bool syncsApart() const override { return walSync_ != nullptr; }
    std::unique_ptr<StoreBackup> backupTo(const std::string& path) override {
        return std::make_unique<SqliteBackup>(db_, path);
    }
    // A failed sync is told once, to the batches it was to make durable;
    // a later one fails again only when something was committed since (the
    // log stays untrusted, see WalSync), so that batches that only read are
    // answered.
    void sync() override {
        if (!unsynced_.exchange(false)) return;
        walSync_->sync();
    }
    void rollback() override {
        if (depth_ == 0) return;
        if (--depth_ > 0) {
            doomed_ = true;
            return;
        }
        undo();
    }
    std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
    int changes() override { return sqlite3_changes(db_); }
    bool inTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  private:
    // Copies what the log holds into the database file and syncs it: after
    // a sync of the log failed in an earlier run, the log on disk may lack
    // part of what this process reads of it (the operating system's cache),
    // and a later crash would make the log's recovery stop there. A full
    // disk may refuse it; the server starts all the same and reads.
    void checkpointAtOpen() {
        try {
            exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const StoreError& error) {
            logEvent(LogLevel::Warn, "checkpoint-failed", {{"error", error.what()}});
        }
    }

    void undo() {
        try {
            exec("ROLLBACK");
        } catch (const StoreError&) {
            // Already rolled back by SQLite itself.
        }
    }

    sqlite3* db_ = nullptr;
    int depth_ = 0;
    bool doomed_ = false;
    std::unique_ptr<WalSync> walSync_;               // null without a log (in memory)
    std::unique_ptr<WalCheckpointer> checkpointer_;  // with walSync_
    std::atomic<bool> unsynced_{false};              // a commit since the last sync
    std::unordered_map<std::string, KeptStatement> kept_;
};

}  // namespace

Database::Database(const std::string& path)
    : engine_(std::make_unique<SqliteDatabase>(path)), path_(path) {}

Database::~Database() = default;

}  // namespace imserver::sql
