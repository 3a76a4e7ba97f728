// Creates the schema of an empty database and migrates an older one to the
// current version (SQLite keeps it in PRAGMA user_version, PostgreSQL in the
// table schema_version).
#pragma once

#include "imserver/store/SqlDatabase.h"

namespace imserver {

inline constexpr int kSchemaVersion = 8;

// Brings db to version upTo (at most kSchemaVersion); throws StoreError for
// a database written by a newer server.
void migrateSchema(sql::Database& db, int upTo = kSchemaVersion);
// The version db has now.
int schemaVersion(sql::Database& db);

}  // namespace imserver
