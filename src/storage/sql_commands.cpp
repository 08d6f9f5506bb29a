#include "storage/sql_commands.h"

#include "storage/area_study.h"
#include "storage/search_registry.h"

namespace vorda::storage::sql_channels {

using commands::Answer;
using commands::answer;
using commands::answer_null;
using commands::CommandContext;
using json::Json;

namespace {

Answer null_or_error(Status s) {
  if (!s) return std::move(s).take_error();
  return answer_null();
}

template <class T>
Answer value_or_error(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return answer(Json(std::move(r.value())));
}

Answer sqlite_search_open(CommandContext& c) {
  return null_or_error(search_open(c.state_as<SqliteSearchState>(), c.app.data_root_cell().get(),
                                   c.args.text("dbName"), c.args.text("localPath")));
}

Answer sqlite_search_is_open(CommandContext& c) {
  return value_or_error(search_is_open(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_close(CommandContext& c) {
  return null_or_error(search_close(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_query(CommandContext& c) {
  return value_or_error(search_query(c.state_as<SqliteSearchState>(), c.args.text("dbName"),
                                     c.args.text("sql"), c.args.get("params")));
}

Answer area_study_exec_body(CommandContext& c) {
  return null_or_error(area_study_exec(c.state_as<AreaStudyState>(), c.args.text("sql")));
}

Answer area_study_run_body(CommandContext& c) {
  return null_or_error(
      area_study_run(c.state_as<AreaStudyState>(), c.args.text("sql"), c.args.get("params")));
}

Answer area_study_query_body(CommandContext& c) {
  return value_or_error(
      area_study_query(c.state_as<AreaStudyState>(), c.args.text("sql"), c.args.get("params")));
}

}  // namespace

void bind(commands::Binder& binder) {
  binder.bind("sqlite_search_open", sqlite_search_open);
  binder.bind("sqlite_search_is_open", sqlite_search_is_open);
  binder.bind("sqlite_search_close", sqlite_search_close);
  binder.bind("sqlite_search_query", sqlite_search_query);
  binder.bind("area_study_exec", area_study_exec_body);
  binder.bind("area_study_run", area_study_run_body);
  binder.bind("area_study_query", area_study_query_body);
}

}  // namespace vorda::storage::sql_channels
