// The store's statements and schema are written once, in SQLite's SQL; these
// rewrite them for PostgreSQL. Only the differences the store uses are
// handled, and text inside quotes is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imserver::sql {

// Statements: numbered parameters ?N become $N, and LIKE becomes ILIKE
// (SQLite's LIKE ignores ASCII case, PostgreSQL's does not).
std::string toPostgresqlStatement(std::string_view sql);

// Schema text: INTEGER PRIMARY KEY AUTOINCREMENT becomes an identity column,
// INTEGER becomes BIGINT (SQLite's integers are 64-bit) and BLOB BYTEA.
std::string toPostgresqlSchema(std::string_view sql);

// The text of an array value, for a parameter cast to text[] or bigint[]:
// every text element quoted, so that any character stays what it is.
std::string toPostgresqlArray(const std::vector<std::string>& elements);
std::string toPostgresqlArray(const std::vector<std::int64_t>& elements);

}  // namespace imserver::sql
