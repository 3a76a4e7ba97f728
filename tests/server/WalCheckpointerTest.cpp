// The checkpoints of a SQLite database's write-ahead log, taken off the
// committing connection: the log is copied into the database file in the
// background, and starts over once it holds the restart size.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "ServerFixture.h"
#include "store/WalCheckpointer.h"

namespace imserver::test {
namespace {

// A database in write-ahead-log mode with one table, as the server opens it
// (a writer may find the log locked by a copy for a moment, and waits).
class LoggedDatabase {
  public:
    explicit LoggedDatabase(const std::filesystem::path& path) : path_(path.string()) {
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB)");
    }
    ~LoggedDatabase() { sqlite3_close(db_); }
    void exec(const char* sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // One commit of a row about half a page long.
    void insertRow() { exec("INSERT INTO t (body) VALUES (randomblob(2000))"); }
    std::int64_t rows() {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM t", -1, &count, nullptr);
        sqlite3_step(count);
        std::int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return n;
    }
    std::uintmax_t fileSize(const char* suffix = "") const {
        std::error_code ec;
        std::uintmax_t size = std::filesystem::file_size(path_ + suffix, ec);
        return ec ? 0 : size;
    }
    const std::string& path() const { return path_; }
    sqlite3* db() const { return db_; }

  private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

TEST(SqliteStore, TheLogIsCopiedIntoTheDatabaseInTheBackground) {
    TempDir dir;
    LoggedDatabase database(dir.path() / "background.db");
    std::uintmax_t before = database.fileSize();
    {
        // Copies every 20 pages, never restarts: only the background copies.
        WalCheckpointer checkpoints(database.path(), database.db(), 20, 1 << 30);
        for (int i = 0; i < 200; ++i) database.insertRow();
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (database.fileSize() < before + 100 * 4096 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // (SQLite alone copies at 1,000 pages of log: nothing yet.)
        EXPECT_GE(database.fileSize(), before + 100 * 4096);
    }
    EXPECT_EQ(database.rows(), 200);
}

TEST(SqliteStore, TheLogStartsOverOnceItHoldsTheRestartSize) {
    TempDir dir;
    LoggedDatabase database(dir.path() / "restart.db");
    std::uintmax_t largestLog = 0;
    {
        WalCheckpointer checkpoints(database.path(), database.db(), 20, 200);
        for (int i = 0; i < 3000; ++i) {
            database.insertRow();
            largestLog = std::max(largestLog, database.fileSize("-wal"));
        }
    }
    // Frames of a 4 KiB page and their headers: the restart size and what
    // the commits add while a background copy holds the log (many, these
    // commits being far faster than its syncs); without restarts the log
    // would hold every one of the 3,000 commits.
    EXPECT_LE(largestLog, std::uintmax_t(1000 * (4096 + 24) + 32));
    EXPECT_EQ(database.rows(), 3000);
    sqlite3* again = nullptr;
    ASSERT_EQ(sqlite3_open(database.path().c_str(), &again), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(again, "SELECT count(*) FROM t", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count, 0), 3000);
    sqlite3_finalize(count);
    sqlite3_close(again);
}

}  // namespace
}  // namespace imserver::test
