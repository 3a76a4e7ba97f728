// The store's statements and schema are written once, in SQLite's SQL; these
// rewrite them for PostgreSQL. Only the differences the store uses are
// handled, and text inside quotes is never touched.
#pragma once

#include <string>
#include <string_view>

namespace imserver::sql {

// Statements: numbered parameters ?N become $N, and LIKE becomes ILIKE
// (SQLite's LIKE ignores ASCII case, PostgreSQL's does not).
std::string toPostgresqlStatement(std::string_view sql);

// Schema text: INTEGER PRIMARY KEY AUTOINCREMENT becomes an identity column,
// INTEGER becomes BIGINT (SQLite's integers are 64-bit) and BLOB BYTEA.
std::string toPostgresqlSchema(std::string_view sql);

}  // namespace imserver::sql
