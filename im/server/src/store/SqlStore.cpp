#include "store/SqlStore.h"

#include <utility>

#include "imserver/store/SqlDatabase.h"
#include "store/Schema.h"
#include "store/ShardedBackup.h"

namespace imserver {

SqlStore::SqlStore(std::unique_ptr<sql::Database> db) : database_(std::move(db)) {
    if (db_.dialect() == sql::Dialect::Sqlite) {
        // Version 8 moves the chats into shard files, which a database of
        // version 7 (the last to keep them itself) fills first.
        migrateSchema(db_, 7);
        if (schemaVersion(db_) == 7) ChatShards::moveChatsOut(db_.path(), db_);
        migrateSchema(db_);
        shards_ = std::make_unique<ChatShards>(db_.path(), db_, [this] { refuseWrites(); });
        return;
    }
    migrateSchema(db_);
    {
        messageIds_ = std::make_unique<MessageIds>([this] {
            auto taken = db_.prepareUnordered(
                "SELECT nextval(pg_get_serial_sequence('messages', 'id')) "
                "FROM generate_series(1, 1024)");
            std::vector<std::int64_t> numbers;
            while (taken.step()) numbers.push_back(taken.int64(0));
            return numbers;
        });
    }
}

void SqlStore::savepoint(const char* sqliteText, const char* text, bool deferred) {
    // SQLite keeps the compiled statement; PostgreSQL takes it as fixed SQL,
    // a savepoint or its release sent together with the next statement.
    if (db_.dialect() == sql::Dialect::Sqlite) {
        db_.prepare(sqliteText).run();
    } else if (deferred) {
        db_.execDeferred(text);
    } else {
        db_.exec(text);
    }
}

void SqlStore::refuseIfReadOnly() const {
    if (writesRefused_) {
        throw StoreError(
            "the store takes no changes: a sync of its database failed (restart the server once "
            "its disk is sound)",
            StoreError::Kind::WritesRefused);
    }
}

void SqlStore::openBatch() {
    refuseIfReadOnly();
    // What the database does with a transaction in which a statement failed
    // is not known here: nothing more is written into it.
    if (batchBroken_) throw StoreError("this batch of writes is lost: an earlier write failed");
    if (!batchOpen_) {
        db_.begin();
        batchOpen_ = true;
    }
}

void SqlStore::begin() {
    if (!batching_) {
        refuseIfReadOnly();
        db_.begin();
        return;
    }
    // The depth counts only once the write began: a BEGIN that failed (the
    // database out of reach) leaves the next write to try again.
    if (depth_ == 0) {
        openBatch();
        savepoint("SAVEPOINT write", "SAVEPOINT write", true);
    }
    ++depth_;
}

void SqlStore::commit() {
    if (!batching_) {
        db_.commit();
        return;
    }
    if (--depth_ == 0) {
        savepoint("RELEASE SAVEPOINT write", "RELEASE SAVEPOINT write", true);
        totals_.writeKept();
    }
}

void SqlStore::rollback() {
    if (!batching_) {
        db_.rollback();
        return;
    }
    if (--depth_ != 0) return;
    totals_.writeUndone();
    try {
        savepoint("ROLLBACK TO SAVEPOINT write", "ROLLBACK TO SAVEPOINT write", false);
        savepoint("RELEASE SAVEPOINT write", "RELEASE SAVEPOINT write", true);
    } catch (const StoreError&) {
        batchBroken_ = true;
    }
}

void SqlStore::beginBatch() {
    batching_ = true;
    if (shards_) shards_->beginBatch();
}

bool SqlStore::endBatch() {
    try {
        writeMarks();
    } catch (const StoreError&) {
        // Kept in marks_ for the next batch.
    }
    batching_ = false;
    conversationsRead_.clear();
    bool toShards = shards_ && shards_->endBatch();
    bool broken = std::exchange(batchBroken_, false);
    if (!batchOpen_) {
        if (toShards) {
            marksCommitting_ = std::move(marksWritten_);
            marksWritten_.clear();
        }
        return toShards;
    }
    batchOpen_ = false;
    try {
        if (broken) {
            totals_.clear();
            db_.rollback();
            throw StoreError(
                "a batch of writes was lost: a failed write could not be undone alone");
        }
        try {
            writeTotals();  // the batch's last statement
        } catch (const StoreError&) {
            db_.rollback();
            throw;
        }
        db_.commitUnsynced();  // undoes the batch and throws when it cannot commit
    } catch (const StoreError&) {
        // The marks went with the batch: written again with the next one,
        // unless asked for anew meanwhile.
        for (auto& [key, delivered] : marksWritten_) marks_.emplace(key, delivered);
        marksWritten_.clear();
        throw;
    }
    marksCommitting_ = std::move(marksWritten_);
    marksWritten_.clear();
    return true;
}

std::function<void()> SqlStore::takeCommitWait() {
    std::function<void()> wait = shards_ ? shards_->takeWait() : db_.takeCommitting();
    if (!wait) {
        marksCommitting_.clear();  // committed with the batch
        return nullptr;
    }
    return [this, wait = std::move(wait), marks = std::move(marksCommitting_)] {
        try {
            wait();
        } catch (const StoreError&) {
            std::lock_guard<std::mutex> lock(marksFailedMutex_);
            for (const auto& [key, delivered] : marks) marksFailed_.emplace(key, delivered);
            throw;
        }
    };
}

std::unique_ptr<StoreBackup> SqlStore::backupTo(const std::string& path) {
    if (!shards_) return db_.backupTo(path);
    return std::make_unique<ShardedBackup>(db_, *shards_, path);
}

void SqlStore::gateSyncs(const std::function<void(const std::function<void()>&)>& gate) {
    if (shards_) shards_->gateSyncs(gate);
}

// For example, 50%_a becomes %50\%\_a%; an empty key gives %%, which matches any text.
std::string containsPattern(const std::string& key) {
    std::string pattern = "%";
    for (char c : key) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::unique_ptr<Store> openSqliteStore(const std::string& path) {
    return std::make_unique<SqlStore>(std::make_unique<sql::Database>(path));
}

// A case-sensitive prefix test; any other location is taken as an SQLite path.
bool isPostgresqlLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& location, int connections) {
    if (!isPostgresqlLocation(location)) return openSqliteStore(location);
    return std::make_unique<SqlStore>(sql::openPostgresql(location, connections));
}

std::string displayLocation(const std::string& location) {
    if (!isPostgresqlLocation(location)) return location;
    std::string shown = location;
    std::size_t start = shown.find("://") + 3;
    std::size_t end = shown.find_first_of("/?", start);
    std::size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= start) {
        std::size_t colon = shown.find(':', start);
        if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
    }
    // A password given as a query parameter.
    for (std::size_t key = shown.find("password="); key != std::string::npos;
         key = shown.find("password=", key + 1)) {
        std::size_t value = key + 9;
        std::size_t stop = shown.find('&', value);
        shown.replace(value, (stop == std::string::npos ? shown.size() : stop) - value, "***");
    }
    return shown;
}

}  // namespace imserver
