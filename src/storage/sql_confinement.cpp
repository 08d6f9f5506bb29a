#include "storage/sql_confinement.h"

namespace vorda::storage {

namespace {
int refuse_attach(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH ? SQLITE_DENY : SQLITE_OK;
}
}  // namespace

void confine_connection(sqlite3* db) {
  sqlite3_set_authorizer(db, &refuse_attach, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace vorda::storage
