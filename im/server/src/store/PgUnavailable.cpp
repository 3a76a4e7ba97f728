// Built instead of PgDatabase.cpp where libpq is missing (the 32-bit build):
// a PostgreSQL URI is then refused with a clear error.
#include "imserver/store/SqlDatabase.h"

namespace imserver::sql {

std::unique_ptr<Database> openPostgresql(const std::string&, int) {
    throw StoreError("this imserver was built without PostgreSQL (libpq)");
}

}  // namespace imserver::sql
