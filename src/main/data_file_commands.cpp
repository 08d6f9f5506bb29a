/*
 * Adapts the data-file calls of the web interface to the functions in downloads. The dispatcher
 * finds a row by name, reads the arguments that row declares and calls its body, which picks them
 * out of the context by name and wraps the outcome as an answer. The bodies keep no state of their
 * own and pass the app on to the function that does the work.
 */
#include "main/data_file_commands.h"

#include "downloads/data_files.h"
#include "downloads/download_to_file.h"
#include "downloads/ensure_db.h"
#include "downloads/unzip_db.h"

namespace vorda::data_file_commands {

using commands::Answer;
using commands::CommandContext;
using json::Json;

namespace {

// Has no error branch: whatever the check returns becomes the answer's value.
Answer file_exists(CommandContext& c) {
  return commands::answer(Json(downloads::file_exists(c.app, c.args.text("relativePath"))));
}

Answer write_data_file(CommandContext& c) {
  return commands::answer_status(
      downloads::write_data_file(c.app, c.args.text("relativePath"), c.args.bytes("data")));
}

Answer delete_data_file(CommandContext& c) {
  return commands::answer_status(downloads::delete_data_file(c.app, c.args.text("relativePath")));
}

Answer get_disk_usage(CommandContext& c) {
  auto usage = downloads::get_disk_usage(c.app);
  // The error moves into the answer unchanged; `usage` holds a value only past this line.
  if (!usage) return std::move(usage).take_error();
  return commands::answer(downloads::to_json(*usage));
}

Answer download_to_file(CommandContext& c) {
  return commands::answer_result(
      downloads::download_url_to_file(c.app, c.args.text("url"), c.args.text("relativePath")));
}

Answer unzip_db(CommandContext& c) {
  return commands::answer_result(downloads::unzip_first_db(c.app, c.args.text("zipRelativePath"),
                                                           c.args.text("destRelativePath")));
}

Answer ensure_db_from_zip(CommandContext& c) {
  return commands::answer_result(downloads::ensure_db_from_zip(
      c.app, c.args.text("url"), c.args.text("zipRelativePath"), c.args.text("destRelativePath")));
}

}  // namespace

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  using commands::Type;
  // Static because the returned span only points at the rows. Each argument name must match the
  // one its body asks for, such as "zipRelativePath" in unzip_db, and a command name used twice in
  // the whole table aborts the program at start.
  static const std::vector<commands::CommandDef> rows = {
      {"get_disk_usage", {}, kTask, kNoState, get_disk_usage},
      {"file_exists", {text("relativePath")}, kFiles, kNoState, file_exists},
      {"write_data_file",
       {text("relativePath"), {"data", Type::ByteArray}},
       kTask,
       kNoState,
       write_data_file},
      {"delete_data_file", {text("relativePath")}, kTask, kNoState, delete_data_file},
      {"download_to_file", {text("url"), text("relativePath")}, kTask, kNoState, download_to_file},
      {"unzip_db", {text("zipRelativePath"), text("destRelativePath")}, kTask, kNoState, unzip_db},
      {"ensure_db_from_zip",
       {text("url"), text("zipRelativePath"), text("destRelativePath")},
       kTask,
       kNoState,
       ensure_db_from_zip},
  };
  return rows;
}

}  // namespace vorda::data_file_commands
