/*
 * Opens a store by bringing its database's schema up to date, and nests transactions by depth, so
 * that only the outermost level runs SQL.
 */
#include "store/SqliteStore.h"

#include "store/Schema.h"

namespace imserver {

SqliteStore::SqliteStore(const std::string& path) : db_(path) {
    migrateSchema(db_);
}

void SqliteStore::begin() {
    if (depth_ == 0) db_.exec("BEGIN IMMEDIATE");
    // Counted after the BEGIN, so one that throws leaves the depth at 0.
    ++depth_;
}

void SqliteStore::commit() {
    if (--depth_ == 0) db_.exec("COMMIT");
}

void SqliteStore::rollback() {
    if (--depth_ == 0) {
        try {
            db_.exec("ROLLBACK");
        } catch (const StoreError&) {
            // Already rolled back by SQLite itself.
        }
    }
}

std::string containsPattern(const std::string& key) {
    std::string pattern = "%";
    for (char c : key) {
        // LIKE has no default escape character in SQLite, so the query must name the backslash
        // with ESCAPE; 5%_a becomes %5\%\_a%.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::unique_ptr<Store> openSqliteStore(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

}  // namespace imserver
