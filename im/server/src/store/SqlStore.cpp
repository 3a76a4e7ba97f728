#include "store/SqlStore.h"

#include "imserver/store/SqlDatabase.h"
#include "store/Schema.h"

namespace imserver {

SqlStore::SqlStore(std::unique_ptr<sql::Database> db) : database_(std::move(db)) {
    migrateSchema(db_);
}

void SqlStore::begin() {
    db_.begin();
}

void SqlStore::commit() {
    db_.commit();
}

void SqlStore::rollback() {
    db_.rollback();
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
