#include <fstream>
#include <system_error>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_args.h"
#include "support/identity.h"

namespace vorda::shell::plugins {
ProgramFolders program_folders() {
  ProgramFolders f;
  f.program = program_folder();
  if (f.program.empty()) {
    std::error_code ec;
    f.program = std::filesystem::current_path(ec);
  }
  f.resources = f.program / "resources";
  return f;
}

Plugin make_app_plugin(const ProgramFolders& program) {
  Plugin p{"app", {}};
  auto constant = [](json::Json value) {
    return [value = std::move(value)](const Call& call) { answer(call, value); };
  };
  p.operations["version"] = constant(identity::kVersion);
  p.operations["name"] = constant(identity::kProductName);
  p.operations["identifier"] = constant(identity::kIdentifier);
  // The shell is part of the program and shares its version.
  p.operations["shell_version"] = constant(identity::kVersion);
  p.operations["supports_multiple_windows"] = constant(true);
  p.operations["bundle_type"] = [program](const Call& call) {
    auto kind = read_bundle_type(program.program);
    answer(call, kind ? json::Json(*kind) : json::Json());
  };
  // Application-level events (a back button, a reopen) do not occur on this platform: the
  // listeners are accepted and never called.
  p.operations["register_listener"] = constant(nullptr);
  p.operations["remove_listener"] = constant(nullptr);
  return p;
}

}  // namespace vorda::shell::plugins
