// Copies a SQLite database's write-ahead log back into the database file
// on a thread of its own. Left to SQLite, the connection that commits runs
// each checkpoint itself once the log holds a few thousand pages: it copies
// them all and waits for two syncs, holding up every write that waits for
// that connection for milliseconds, many times a second under load.
// Here a second connection copies the log in the background each time it
// grew by backgroundPages, and the committing connection, once the log
// holds restartPages, copies only what the background left, so that its
// next commit starts the log over (SQLite restarts the log only after
// everything in it was copied). The restart is rare on purpose: the commits
// after it overwrite the log's first pages, which costs them far more than
// appending while those pages were written recently.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace imserver {

class WalCheckpointer {
  public:
    // Pages of 4 KiB: the log of a busy server grows to about 250 MiB.
    static constexpr int kBackgroundPages = 500;
    static constexpr int kRestartPages = 64000;

    // Takes over the checkpoints of writer, a connection to the database
    // file at path in write-ahead-log mode opened through vfs (null: the
    // default one), which the second connection uses too. Throws StoreError
    // when it cannot be opened.
    WalCheckpointer(const std::string& path, sqlite3* writer, const char* vfs,
                    int backgroundPages = kBackgroundPages, int restartPages = kRestartPages);
    // Ends the thread and closes its connection (before the writer closes).
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  private:
    // After each commit of the writer, on its thread: the log holds pages.
    static int onCommit(void* self, sqlite3* writer, const char* schema, int pages);
    void committed(sqlite3* writer, int pages);
    void run();

    sqlite3* const writer_;
    const int backgroundPages_;
    const int restartPages_;
    sqlite3* own_ = nullptr;  // used on thread_ only
    int nextBackground_;      // writer's thread only
    int lastPages_ = 0;       // writer's thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;       // guarded by mutex_: the log grew since the last copy
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;     // last: started when everything above exists
};

}  // namespace imserver
