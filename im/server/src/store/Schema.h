// Creates the schema of an empty database and migrates an older one to the
// current version (kept in PRAGMA user_version).
#pragma once

#include "imserver/store/SqliteDatabase.h"

namespace imserver {

inline constexpr int kSchemaVersion = 1;

// Brings db to kSchemaVersion; throws StoreError for a database written by a
// newer server.
void migrateSchema(sql::Database& db);

}  // namespace imserver
