/*
 * Answers pages' questions about the program itself: its version, names, bundle type and folders'
 * owner facts. Each row ties an operation name to a small handler on the main thread, and the
 * handlers share one ProgramFolders as their state.
 */
#include <fstream>
#include <system_error>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_call.h"
#include "support/identity.h"

namespace vorda::shell::plugins {

ProgramFolders program_folders() {
  ProgramFolders f;
  f.program = program_folder();
  // Without a known program folder the working directory stands in. The error-code overload does
  // not throw; if it fails too, the path is empty and the resources path becomes the relative
  // "resources".
  if (f.program.empty()) {
    std::error_code ec;
    f.program = std::filesystem::current_path(ec);
  }
  f.resources = f.program / "resources";
  return f;
}

namespace {

Result<Reply> version(ProgramFolders&, OperationCall&) { return reply(identity::kVersion); }
Result<Reply> name(ProgramFolders&, OperationCall&) { return reply(identity::kProductName); }
Result<Reply> identifier(ProgramFolders&, OperationCall&) { return reply(identity::kIdentifier); }
Result<Reply> supports_multiple_windows(ProgramFolders&, OperationCall&) { return reply(true); }

Result<Reply> bundle_type(ProgramFolders& program, OperationCall&) {
  // An undetermined bundle type is answered with null, not with an error.
  auto kind = read_bundle_type(program.program);
  return reply(kind ? json::Json(*kind) : json::Json());
}

// Application-level events (a back button, a reopen) do not occur on this platform: the
// listeners are accepted and never called.
Result<Reply> accept_listener(ProgramFolders&, OperationCall&) { return reply_null(); }

using namespace shorthand;
using Row = OperationRow<ProgramFolders>;

const Row kRows[] = {
    {"version", {}, kMain, version},
    {"name", {}, kMain, name},
    {"identifier", {}, kMain, identifier},
    // The shell is part of the program and shares its version.
    {"shell_version", {}, kMain, version},
    {"supports_multiple_windows", {}, kMain, supports_multiple_windows},
    {"bundle_type", {}, kMain, bundle_type},
    {"register_listener", {}, kMain, accept_listener},
    {"remove_listener", {}, kMain, accept_listener},
};

}  // namespace

Plugin make_app_plugin(const ProgramFolders& program) {
  // The handlers get their own copy of the folders, so the caller's object may go after this call.
  return {"app", operations_of(std::make_shared<ProgramFolders>(program), kRows)};
}

}  // namespace vorda::shell::plugins
