#include "storage/sql_confinement.h"

#include <array>

#include "support/ascii.h"

namespace vorda::storage {

namespace {

// Pragmas that change the whole process or how this connection spills to disk: the temporary
// folder is shared by every connection (the user database's temporary files would move too).
constexpr std::array kDeniedPragmas = {"temp_store_directory", "data_store_directory",
                                       "temp_store"};

// fts3_tokenizer reads and writes native pointers (a way to call arbitrary code).
constexpr std::array kDeniedFunctions = {"fts3_tokenizer"};

template <std::size_t N>
bool names_one_of(const char* name, const std::array<const char*, N>& names) {
  if (!name) return false;
  for (const char* n : names)
    if (ascii::iequals(name, n)) return true;
  return false;
}

int authorize(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      // An empty file name attaches a private temporary database, which VACUUM does internally
      // and which reaches no file of the user's; every other ATTACH (VACUUM INTO included) is
      // refused.
      return arg1 && *arg1 == '\0' ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      return names_one_of(arg1, kDeniedPragmas) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
      return names_one_of(arg2, kDeniedFunctions) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void confine_connection(sqlite3* db) {
  sqlite3_set_authorizer(db, &authorize, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace vorda::storage
