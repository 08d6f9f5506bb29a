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

Answer sqlite_search_open(CommandContext& c) {
  return commands::answer_status(search_open(c.state_as<SqliteSearchState>(),
                                             c.app.data_root_cell().get(), c.args.text("dbName"),
                                             c.args.text("localPath")));
}

Answer sqlite_search_is_open(CommandContext& c) {
  return commands::answer_result(
      search_is_open(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_close(CommandContext& c) {
  return commands::answer_status(
      search_close(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_query(CommandContext& c) {
  return commands::answer_result(search_query(c.state_as<SqliteSearchState>(),
                                              c.args.text("dbName"), c.args.text("sql"),
                                              c.args.get("params")));
}

Answer area_study_exec_body(CommandContext& c) {
  return commands::answer_status(area_study_exec(c.state_as<AreaStudyState>(), c.args.text("sql")));
}

Answer area_study_run_body(CommandContext& c) {
  return commands::answer_status(
      area_study_run(c.state_as<AreaStudyState>(), c.args.text("sql"), c.args.get("params")));
}

Answer area_study_query_body(CommandContext& c) {
  return commands::answer_result(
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
