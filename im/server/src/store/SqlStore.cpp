#include "store/SqlStore.h"

#include "imserver/store/SqlDatabase.h"
#include "store/Schema.h"

namespace imserver {

SqlStore::SqlStore(std::unique_ptr<sql::Database> db) : database_(std::move(db)) {
    migrateSchema(db_);
    if (db_.dialect() == sql::Dialect::Postgresql) {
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

void SqlStore::begin() {
    if (writesRefused_) {
        throw StoreError(
            "the store takes no changes: a sync of its database failed (restart the server once "
            "its disk is sound)",
            StoreError::Kind::WritesRefused);
    }
    if (!batching_) {
        db_.begin();
        return;
    }
    // The depth counts only once the write began: a BEGIN that failed (the
    // database out of reach) leaves the next write to try again.
    if (depth_ == 0) {
        if (!batchOpen_) {
            db_.begin();
            batchOpen_ = true;
        }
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
}

bool SqlStore::endBatch() {
    try {
        writeMarks();
    } catch (const StoreError&) {
        // Kept in marks_ for the next batch.
    }
    batching_ = false;
    conversationsRead_.clear();
    if (!batchOpen_) return false;
    batchOpen_ = false;
    try {
        if (batchBroken_) {
            batchBroken_ = false;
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
    std::function<void()> wait = db_.takeCommitting();
    if (!wait) return nullptr;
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
