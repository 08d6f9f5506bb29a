#pragma once
// Keeps the interface's own SQL on the connection it was given: no ATTACH (which could create or
// read any file the user can reach), no extension loading (which would run native code), no
// pragma that changes process-wide or on-disk temporary storage, and no function that hands out
// native pointers.

#include <sqlite3.h>

namespace vorda::storage {

// Safe to call again on the same connection.
void confine_connection(sqlite3* db);

}  // namespace vorda::storage
