/*
 * Exposes the path rules to pages as operations that answer at once on the main thread. Each body
 * takes its texts from the call through path_of or paths_of, hands them to a function of
 * path_rules and replies with the result. The state is used only by resolve_directory, which turns
 * a folder's name into its path.
 */
#include <fmt/format.h>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/path_rules.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

struct PathFolders {
  Folders folders;
  ProgramFolders program;
};

// A missing path, or one that is not a text, becomes the empty text, for which basename answers ""
// and dirname and normalize answer ".".
std::string path_of(const OperationCall& c) { return c.args.text_or("path", ""); }

// The texts of a list, others left out; no list: none.
std::vector<std::string> paths_of(const OperationCall& c) {
  std::vector<std::string> out;
  for (const auto& item : c.args.get("paths"))
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

Result<Reply> basename(PathFolders&, OperationCall& c) {
  return reply(path_basename(path_of(c), c.args.text_or("ext", "")));
}
Result<Reply> dirname(PathFolders&, OperationCall& c) { return reply(path_dirname(path_of(c))); }
Result<Reply> extname(PathFolders&, OperationCall& c) { return reply(path_extname(path_of(c))); }
Result<Reply> is_absolute(PathFolders&, OperationCall& c) {
  return reply(path_of(c).substr(0, 1) == "/");
}
Result<Reply> normalize(PathFolders&, OperationCall& c) {
  return reply(path_normalize(path_of(c)));
}
Result<Reply> join(PathFolders&, OperationCall& c) { return reply(path_join(paths_of(c))); }

Result<Reply> resolve(PathFolders&, OperationCall& c) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // If the working directory cannot be read, for instance because it was deleted, relative parts
  // are resolved from the root instead of failing the call.
  return reply(path_resolve(paths_of(c), ec ? "/" : cwd));
}

Result<Reply> resolve_directory(PathFolders& f, OperationCall& c) {
  auto name = c.args.text_or("directory", "");
  auto folder = base_directory(name, f.folders, f.program.resources);
  if (!folder) return err(fmt::format("unknown base directory {}", name));
  auto below = path_of(c);
  // The path is joined as text, so a leading slash does not start over as it does in resolve:
  // "/home/u" with "/x" gives "/home/u/x".
  return reply(below.empty() ? path_normalize(folder->string())
                             : path_join({folder->string(), below}));
}

using namespace shorthand;

const FieldSpec kPath = given_text("path");
// A list of which only the texts count.
const FieldSpec kPaths = {"paths", args::Type::Array, true, nullptr, true};

const OperationRow<PathFolders> kRows[] = {
    {"basename", {kPath, given_text("ext")}, kMain, basename},
    {"dirname", {kPath}, kMain, dirname},
    {"extname", {kPath}, kMain, extname},
    {"is_absolute", {kPath}, kMain, is_absolute},
    {"normalize", {kPath}, kMain, normalize},
    {"join", {kPaths}, kMain, join},
    {"resolve", {kPaths}, kMain, resolve},
    {"resolve_directory", {given_text("directory"), kPath}, kMain, resolve_directory},
};

}  // namespace

Plugin make_path_plugin(const Folders& folders, const ProgramFolders& program) {
  // The state holds its own copies of both folder sets, so the caller's need not outlive the
  // plugin.
  return {"path",
          operations_of(std::make_shared<PathFolders>(PathFolders{folders, program}), kRows)};
}

}  // namespace vorda::shell::plugins
