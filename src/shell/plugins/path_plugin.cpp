#include <fmt/format.h>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/path_rules.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {
namespace {

std::vector<std::string> texts_arg(const Call& call, const char* key) {
  std::vector<std::string> out;
  auto value = value_arg(call, key);
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

Plugin make_path_plugin(const Folders& folders, const ProgramFolders& program) {
  Plugin p{"path", {}};
  p.operations["basename"] = [](const Call& call) {
    answer(call, path_basename(text_arg(call, "path"), text_arg(call, "ext")));
  };
  p.operations["dirname"] = [](const Call& call) {
    answer(call, path_dirname(text_arg(call, "path")));
  };
  p.operations["extname"] = [](const Call& call) {
    answer(call, path_extname(text_arg(call, "path")));
  };
  p.operations["is_absolute"] = [](const Call& call) {
    answer(call, text_arg(call, "path").substr(0, 1) == "/");
  };
  p.operations["normalize"] = [](const Call& call) {
    answer(call, path_normalize(text_arg(call, "path")));
  };
  p.operations["join"] = [](const Call& call) {
    answer(call, path_join(texts_arg(call, "paths")));
  };
  p.operations["resolve"] = [](const Call& call) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    answer(call, path_resolve(texts_arg(call, "paths"), ec ? "/" : cwd));
  };
  p.operations["resolve_directory"] = [folders, program](const Call& call) {
    auto name = text_arg(call, "directory");
    auto folder = base_directory(name, folders, program.resources);
    if (!folder) return call.responder->reject(fmt::format("unknown base directory {}", name));
    auto below = text_arg(call, "path");
    answer(call,
           below.empty() ? path_normalize(folder->string()) : path_join({folder->string(), below}));
  };
  return p;
}

}  // namespace vorda::shell::plugins
