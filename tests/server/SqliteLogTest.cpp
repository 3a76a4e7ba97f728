// The write-ahead log of the server's SQLite files: its index in the
// process's memory, shared by the process's connections and closed to
// other processes; and its checkpoints, taken off the committing connection:
// the log is copied into the database file in the background, and starts
// over once it holds the restart size.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "ServerFixture.h"
#include "imserver/store/Store.h"
#include "store/SqliteWalIndex.h"
#include "store/WalCheckpointer.h"

namespace imserver::test {
namespace {

// A connection to path through vfs (null: SQLite's default).
class Connection {
  public:
    Connection(const std::string& path, const char* vfs) {
        rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
        sqlite3_busy_timeout(db_, 100);
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int opened() const { return rc_; }
    int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // The one number a query returns; -1 when it fails.
    std::int64_t number(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            n = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return n;
    }
    std::string error() const { return sqlite3_errmsg(db_); }
    sqlite3* db() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

TEST(SqliteStore, ConnectionsOfTheProcessShareTheLogsIndexAndOtherProcessesAreKeptOut) {
    TempDir dir;
    std::string path = (dir.path() / "shared.db").string();
    const char* vfs = sql::walIndexInMemoryVfs();
    {
        Connection writer(path, vfs);
        ASSERT_EQ(writer.opened(), SQLITE_OK);
        ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
        ASSERT_EQ(writer.exec("CREATE TABLE t (n INTEGER)"), SQLITE_OK);
        Connection reader(path, vfs);
        ASSERT_EQ(reader.number("SELECT count(*) FROM t"), 0);
        // A read open while the writer commits sees its snapshot, then the
        // commit: both find it through the one index.
        ASSERT_EQ(reader.exec("BEGIN"), SQLITE_OK);
        ASSERT_EQ(reader.number("SELECT count(*) FROM t"), 0);
        ASSERT_EQ(writer.exec("INSERT INTO t VALUES (1), (2)"), SQLITE_OK);
        EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 0);
        ASSERT_EQ(reader.exec("COMMIT"), SQLITE_OK);
        EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 2);
        EXPECT_EQ(fileSize(path + "-shm"), 0u);  // the index is not in the file

        // The default VFS (another process's, here a connection of its
        // own) finds the database locked.
        Connection foreign(path, nullptr);
        EXPECT_EQ(foreign.number("SELECT count(*) FROM t"), -1);
        EXPECT_NE(foreign.error().find("locked"), std::string::npos) << foreign.error();
    }
    // Once the process closed it, the file is an ordinary database.
    Connection later(path, nullptr);
    EXPECT_EQ(later.number("SELECT count(*) FROM t"), 2);
}

TEST(SqliteStore, AServersDatabaseIsClosedToOtherProcessesWhileItIsOpen) {
    TempDir dir;
    std::string path = (dir.path() / "server.db").string();
    {
        auto store = openSqliteStore(path);
        store->putUser(UserRow{1, "a", "A", 0, "{}", 0}, "h");
        Connection foreign(path, nullptr);
        EXPECT_EQ(foreign.number("SELECT count(*) FROM users"), -1);
    }
    Connection later(path, nullptr);
    EXPECT_EQ(later.number("SELECT count(*) FROM users"), 1);
}

// One commit of a row about half a page long.
void insertRow(Connection& db) {
    ASSERT_EQ(db.exec("INSERT INTO t (body) VALUES (randomblob(2000))"), SQLITE_OK);
}

// A database in write-ahead-log mode with one table, as the server opens it.
void makeLogged(Connection& db) {
    ASSERT_EQ(db.opened(), SQLITE_OK);
    sqlite3_busy_timeout(db.db(), 5000);  // a copy may hold the log for a moment
    ASSERT_EQ(db.exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
    ASSERT_EQ(db.exec("PRAGMA synchronous = NORMAL"), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB)"), SQLITE_OK);
}

TEST(SqliteStore, TheLogIsCopiedIntoTheDatabaseInTheBackground) {
    TempDir dir;
    std::string path = (dir.path() / "background.db").string();
    const char* vfs = sql::walIndexInMemoryVfs();
    Connection db(path, vfs);
    makeLogged(db);
    std::uintmax_t before = fileSize(path);
    {
        // Copies every 20 pages, never restarts: only the background copies.
        WalCheckpointer checkpoints(path, db.db(), vfs, 20, 1 << 30);
        for (int i = 0; i < 200; ++i) insertRow(db);
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (fileSize(path) < before + 100 * 4096 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // (SQLite alone copies at 1,000 pages of log: nothing yet.)
        EXPECT_GE(fileSize(path), before + 100 * 4096);
    }
    EXPECT_EQ(db.number("SELECT count(*) FROM t"), 200);
}

TEST(SqliteStore, TheLogStartsOverOnceItHoldsTheRestartSize) {
    TempDir dir;
    std::string path = (dir.path() / "restart.db").string();
    const char* vfs = sql::walIndexInMemoryVfs();
    std::uintmax_t largestLog = 0;
    {
        Connection db(path, vfs);
        makeLogged(db);
        WalCheckpointer checkpoints(path, db.db(), vfs, 20, 200);
        for (int i = 0; i < 3000; ++i) {
            insertRow(db);
            largestLog = std::max(largestLog, fileSize(path + "-wal"));
        }
    }
    // Frames of a 4 KiB page and their headers: the restart size and what
    // the commits add while a background copy holds the log (many, these
    // commits being far faster than its syncs, the more so on a busy
    // machine); without restarts the log would hold every one of the 3,000
    // commits.
    EXPECT_LE(largestLog, std::uintmax_t(1500 * (4096 + 24) + 32));
    Connection again(path, nullptr);
    EXPECT_EQ(again.number("SELECT count(*) FROM t"), 3000) << again.error();
}

}  // namespace
}  // namespace imserver::test
