#include "store/WalCheckpointer.h"

#include "imserver/store/StoreError.h"
#include "util/ThreadName.h"

namespace imserver {

WalCheckpointer::WalCheckpointer(const std::string& path, sqlite3* writer, const char* vfs,
                                 int backgroundPages, int restartPages)
    : writer_(writer),
      backgroundPages_(backgroundPages),
      restartPages_(restartPages),
      nextBackground_(backgroundPages) {
    if (sqlite3_open_v2(path.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs) !=
        SQLITE_OK) {
        std::string reason = own_ != nullptr ? sqlite3_errmsg(own_) : "out of memory";
        sqlite3_close(own_);
        throw StoreError("cannot open database " + path + " for its checkpoints: " + reason);
    }
    sqlite3_busy_timeout(own_, 5000);
    // Reads the database once, so that the connection knows it is in
    // write-ahead-log mode (a checkpoint of another one does nothing).
    if (sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string reason = sqlite3_errmsg(own_);
        sqlite3_close(own_);
        throw StoreError("cannot read database " + path + " for its checkpoints: " + reason);
    }
    // Replaces SQLite's own checkpoints after commits (wal_autocheckpoint).
    sqlite3_wal_hook(writer_, &WalCheckpointer::onCommit, this);
    thread_ = std::thread([this] {
        nameThisThread("checkpoint");
        run();
    });
}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_wal_hook(writer_, nullptr, nullptr);
    sqlite3_close(own_);
}

int WalCheckpointer::onCommit(void* self, sqlite3* writer, const char*, int pages) {
    static_cast<WalCheckpointer*>(self)->committed(writer, pages);
    return SQLITE_OK;
}

void WalCheckpointer::committed(sqlite3* writer, int pages) {
    if (pages < lastPages_) nextBackground_ = backgroundPages_;  // the log started over
    lastPages_ = pages;
    if (pages >= restartPages_) {
        // Copies what the background has not (busy when it is copying now:
        // a later commit tries again), so that the next commit restarts the
        // log. PASSIVE waits for no reader or writer.
        sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
    }
    if (pages < nextBackground_) return;
    nextBackground_ = pages + backgroundPages_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        lock.unlock();
        // A failed copy leaves the log as it was (the next one copies it).
        sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

}  // namespace imserver
