#pragma once
// The registry of read-only search databases that the interface opens by name and queries with
// its own SQL. One lock guards the whole registry and is held for a whole query.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/sql_deadline.h"
#include "storage/storage_state.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::storage {

// Opens `local_path` read-only under `name`, replacing a connection of that name. The file must
// lie inside `data_root` (null while the data root is unresolved): an absolute path is taken as
// it is, a relative one is joined to the root.
Status search_open(SqliteSearchState& state, const std::filesystem::path* data_root,
                   const std::string& name, const std::string& local_path);
Result<bool> search_is_open(SqliteSearchState& state, const std::string& name);
Status search_close(SqliteSearchState& state, const std::string& name);
// Runs the first statement of `sql` with `params` (a JSON array) bound by position.
Result<json::Json> search_query(SqliteSearchState& state, const std::string& name,
                                std::string_view sql, const json::Json& params,
                                std::chrono::milliseconds deadline = kSqlDeadline);

}  // namespace vorda::storage
