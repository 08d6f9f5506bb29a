#include "storage/area_study.h"

#include "storage/lock_db.h"
#include "storage/sql_answer_limit.h"
#include "storage/sql_confinement.h"
#include "storage/sql_values.h"
#include "support/sqlite.h"

namespace vorda::storage {

using json::Json;

namespace {

// Takes the lock for one call and runs `work` on the confined connection under the deadline.
// The connection is opened at start-up by the data layer, so it is confined at every call.
// A failed call that left a transaction open which it had opened itself (a batch that began
// one) rolls it back, so later calls do not run inside a transaction nobody will end.
template <class T, class Work>
Result<T> with_connection(AreaStudyState& state, std::chrono::milliseconds deadline, Work work) {
  auto guard = lock_db(state.db);
  if (!guard) return std::move(guard).take_error();
  sqlite::Db& db = **guard;
  confine_connection(db.handle());
  report_printf_past_the_limit(db.handle());
  const bool transaction_before = db.in_transaction();
  Result<T> result = [&]() -> Result<T> {
    SqlDeadline limit(db.handle(), deadline);
    return work(db);
  }();
  if (!result && !transaction_before && db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

Status exec_batch(sqlite::Db& db, std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    auto stmt = db.prepare(rest, &tail);
    if (!stmt) return std::move(stmt).take_error();
    if (stmt->handle()) {
      // One step: done or a first row both count as success; rows are not read further.
      if (auto stepped = stmt->step(); !stepped) return std::move(stepped).take_error();
    } else if (tail.size() >= rest.size()) {
      break;  // only blanks or comments remain
    }
    rest = tail;
  }
  return {};
}

// A statement that both changes data and gives rows (INSERT ... RETURNING, a pragma that sets
// and reports) applies its changes at its first step. It steps inside a savepoint, so that
// when it is refused for giving a row its changes are undone.
Status step_refusing_rows_in_savepoint(sqlite::Db& db, sqlite::Statement& stmt) {
  if (auto s = db.exec("SAVEPOINT vorda_area_study_run"); !s) return s;
  auto stepped = stmt.step();
  stmt.reset();
  if (!stepped || *stepped) (void)db.exec("ROLLBACK TO vorda_area_study_run");
  auto released = db.exec("RELEASE vorda_area_study_run");
  if (!stepped) return std::move(stepped).take_error();
  if (*stepped) return err(kExecuteReturnedResults);
  return released;
}

Status run_statement(sqlite::Db& db, std::string_view sql, const Json& params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = bind_json_params(*stmt, params, kAreaStudyRules); !s) return s;
  if (!stmt->handle()) return {};  // the text held no statement
  if (stmt->column_count() > 0 && !stmt->readonly())
    return step_refusing_rows_in_savepoint(db, *stmt);
  auto stepped = stmt->step();
  if (!stepped) return std::move(stepped).take_error();
  if (*stepped) return err(kExecuteReturnedResults);
  return {};
}

Result<Json> query_rows(sqlite::Db& db, std::string_view sql, const Json& params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = bind_json_params(*stmt, params, kAreaStudyRules); !s)
    return std::move(s).take_error();
  return collect_rows(*stmt, kAreaStudyRules);
}

}  // namespace

Status area_study_exec(AreaStudyState& state, std::string_view sql,
                       std::chrono::milliseconds deadline) {
  return with_connection<void>(state, deadline,
                               [&](sqlite::Db& db) { return exec_batch(db, sql); });
}

Status area_study_run(AreaStudyState& state, std::string_view sql, const Json& params,
                      std::chrono::milliseconds deadline) {
  return with_connection<void>(state, deadline,
                               [&](sqlite::Db& db) { return run_statement(db, sql, params); });
}

Result<Json> area_study_query(AreaStudyState& state, std::string_view sql, const Json& params,
                              std::chrono::milliseconds deadline) {
  return with_connection<Json>(state, deadline,
                               [&](sqlite::Db& db) { return query_rows(db, sql, params); });
}

}  // namespace vorda::storage
