#include "storage/sql_confinement.h"

namespace vorda::storage {

namespace {
// An empty file name attaches a private temporary database, which VACUUM does internally and
// which reaches no file of the user's; every other ATTACH (VACUUM INTO included) is refused.
int refuse_attach(void*, int action, const char* file, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  return file && *file == '\0' ? SQLITE_OK : SQLITE_DENY;
}
}  // namespace

void confine_connection(sqlite3* db) {
  sqlite3_set_authorizer(db, &refuse_attach, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace vorda::storage
