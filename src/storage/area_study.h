#pragma once
// The area-study database, driven by the interface's own SQL: a batch of statements, one
// statement with parameters, one query with parameters. The connection's lock is held for the
// whole of each call.

#include <chrono>
#include <string_view>

#include "storage/sql_deadline.h"
#include "storage/storage_state.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::storage {

inline constexpr const char* kExecuteReturnedResults =
    "Execute returned results - did you mean to call query?";

// Runs every statement of `sql` in order, stepping each once; stops at the first failure.
Status area_study_exec(AreaStudyState& state, std::string_view sql,
                       std::chrono::milliseconds deadline = kSqlDeadline);
// Runs the first statement of `sql`; a statement that gives a row is refused and leaves no
// change behind.
Status area_study_run(AreaStudyState& state, std::string_view sql, const json::Json& params,
                      std::chrono::milliseconds deadline = kSqlDeadline);
// Runs the first statement of `sql` and answers its rows as objects.
Result<json::Json> area_study_query(AreaStudyState& state, std::string_view sql,
                                    const json::Json& params,
                                    std::chrono::milliseconds deadline = kSqlDeadline);

}  // namespace vorda::storage
