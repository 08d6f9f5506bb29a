#pragma once
// The layout of vorda_data.db: the creation batch (tables, indexes, the first version row) and the
// migration of older layouts to the current one.

#include <string_view>

#include "support/result.h"
#include "support/sqlite.h"

namespace vorda::storage {

inline constexpr int kSchemaVersion = 2;

// Every table and index of the current layout, created only where missing, then the version
// row 1 when the version table is still empty.
extern const std::string_view kCreateSchemaSql;

// Brings a database of any older layout to the current one. The whole migration is one
// transaction: a failure part-way leaves the file at its old version, untouched.
Status migrate_schema(sqlite::Db& db);

}  // namespace vorda::storage
