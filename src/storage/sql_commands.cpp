/*
 * Adapts the interface's SQL commands to the functions that run them. Each body takes its managed
 * state and named arguments from the CommandContext, calls one search-registry or area-study
 * function, and wraps the returned Status or Result as an Answer. command_rows() ties the bodies
 * to their command names, argument lists and states, so an argument renamed in a row must be
 * renamed in its body too.
 */
#include "storage/sql_commands.h"

#include "storage/area_study.h"
#include "storage/search_registry.h"

namespace vorda::storage::sql_channels {

using commands::Answer;
using commands::CommandContext;

namespace {

Answer sqlite_search_open(CommandContext& c) {
  // The data root can still be null here, while it is unresolved; search_open then answers with an
  // error and registers no connection.
  return commands::answer_status(search_open(c.state_as<SqliteSearchState>(),
                                             c.app.data_root_cell().get(), c.args.text("dbName"),
                                             c.args.text("localPath")));
}

Answer sqlite_search_is_open(CommandContext& c) {
  return commands::answer_result(
      search_is_open(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_close(CommandContext& c) {
  // Closing a name that is not open succeeds, since search_close erases by key and does not look
  // at whether anything was there.
  return commands::answer_status(
      search_close(c.state_as<SqliteSearchState>(), c.args.text("dbName")));
}

Answer sqlite_search_query(CommandContext& c) {
  // No deadline is passed, so search_query's default applies: kSqlDeadline, 5000 ms.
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

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  using commands::state_of;
  using commands::Type;
  // The state named in a row must be the type its body asks for with state_as.
  constexpr auto search = state_of<SqliteSearchState>;
  constexpr auto area_study = state_of<AreaStudyState>;
  // Static because the returned span only points at the rows: they are built on the first call and
  // outlive each caller's span.
  static const std::vector<commands::CommandDef> rows = {
      {"sqlite_search_open",
       {text("dbName"), text("localPath")},
       kSearch,
       search,
       sqlite_search_open},
      {"sqlite_search_is_open", {text("dbName")}, kSearch, search, sqlite_search_is_open},
      {"sqlite_search_close", {text("dbName")}, kSearch, search, sqlite_search_close},
      {"sqlite_search_query",
       {text("dbName"), text("sql"), {"params", Type::Array}},
       kSearch,
       search,
       sqlite_search_query},
      {"area_study_exec", {text("sql")}, kAreaStudy, area_study, area_study_exec_body},
      {"area_study_run",
       {text("sql"), {"params", Type::Array}},
       kAreaStudy,
       area_study,
       area_study_run_body},
      {"area_study_query",
       {text("sql"), {"params", Type::Array}},
       kAreaStudy,
       area_study,
       area_study_query_body},
  };
  return rows;
}

}  // namespace vorda::storage::sql_channels
