// The file-system scope of the fs plugin, the built-in one, over paths as a page names them, in a
// temporary tree of the application's folders with links inside them, out of them and into the
// denied WebKit folders. The first byte picks the base folder, how the last part is taken and
// the access; the rest is the path ("@" at its start stands for the tree's top). Beyond no fault:
// a path the scope accepts is absolute and normal, lies inside one of the allowed folders (for a
// write not the read-only one, never a denied one), and where its links lead stays inside too;
// neither it nor where it leads is one of the files in the configuration folder that steer the
// next start (links to them and to the folder are in the tree).

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/capabilities.h"
#include "fuzz_check.h"
#include "shell/plugins/fs_scope.h"

namespace fs = std::filesystem;
namespace plugins = vorda::shell::plugins;

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

constexpr const char* kSteering[] = {"data-location.txt", "pending-migration.json",
                                     "migration-error.txt", ".autostart-initialized"};

struct Tree {
  fs::path top;
  plugins::BaseFolders folders;
  std::unique_ptr<plugins::FsScope> scope;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "vorda-fuzz-fs-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    top = fs::canonical(pattern);
    const fs::path home = top / "home";
    folders.app_config = folders.app_data = home / ".config/app";
    folders.app_local_data = home / ".local/share/app";
    folders.app_cache = home / ".cache/app";
    folders.app_log = home / ".local/state/app/logs";
    folders.resource = top / "program/resources";
    for (const auto& f : {folders.app_config, folders.app_local_data, folders.app_cache,
                          folders.app_log, folders.resource, top / "outside"})
      fs::create_directories(f);
    fs::create_directories(folders.app_local_data / "webkitgtk");
    fs::create_directories(folders.app_cache / "webkitgtk");
    fs::create_directories(folders.app_data / "sub/deeper");
    fs::create_symlink(top / "outside", folders.app_data / "out");
    fs::create_symlink("..", folders.app_data / "up");
    fs::create_symlink("sub", folders.app_data / "in");
    fs::create_symlink(folders.app_cache / "webkitgtk", folders.app_data / "web");
    fs::create_symlink(folders.app_data, top / "into-data");
    fs::create_symlink("loop", folders.app_data / "loop");
    for (const char* name : kSteering) {
      std::ofstream(folders.app_config / name) << "core";
      fs::create_symlink(folders.app_config / name, folders.app_cache / (std::string("to") + name));
    }
    fs::create_symlink(folders.app_config, folders.app_cache / "cfg");
    scope = std::make_unique<plugins::FsScope>(vorda::config::fs_scope(), folders);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }

  // `p`, or a folder it lies in, is a steering file at the top of the configuration folder or a
  // temporary name of one, in any case.
  bool steers(const fs::path& p) const {
    for (fs::path part = p; part.has_relative_path(); part = part.parent_path()) {
      if (part.parent_path() != folders.app_config) continue;
      std::string name = part.filename().string();
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const std::string steering : kSteering)
        if (name == steering || name.starts_with(steering + ".tmp")) return true;
    }
    return false;
  }

  bool allowed_place(const fs::path& p, plugins::Access access) const {
    for (const auto& denied :
         {folders.app_local_data / "webkitgtk", folders.app_cache / "webkitgtk"})
      if (inside(p, denied)) return false;
    for (const auto& f :
         {folders.app_data, folders.app_local_data, folders.app_cache, folders.app_log})
      if (inside(p, f)) return true;
    return access == plugins::Access::read && inside(p, folders.resource) && p != folders.resource;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Tree tree;
  constexpr const char* kBases[] = {nullptr, "$APPDATA", "APPCACHE",      "$RESOURCE",
                                    "$HOME", nullptr,    "$APPLOCALDATA", "$APPLOG"};
  const char* base = kBases[data[0] % 8];
  const auto last = data[0] & 8 ? plugins::LastPart::as_is : plugins::LastPart::follow;
  const auto access = data[0] & 16 ? plugins::Access::write : plugins::Access::read;
  std::string path(vorda::fuzz::text_of(data + 1, size - 1));
  if (path.starts_with('@')) path.replace(0, 1, tree.top.string());

  const auto resolved = tree.scope->resolve(
      path, base ? std::optional<std::string>(base) : std::nullopt, last, access);
  if (!resolved) return 0;
  const fs::path& p = *resolved;
  FUZZ_CHECK(p.is_absolute() && p == p.lexically_normal());
  FUZZ_CHECK(p.has_filename() || p == p.root_path());
  FUZZ_CHECK(tree.allowed_place(p, access));
  FUZZ_CHECK(tree.scope->allows(p, access));
  FUZZ_CHECK(!tree.steers(p));
  std::error_code ec;
  const auto leads_to = fs::weakly_canonical(p, ec);
  if (ec) return 0;
  // A link is judged by what it names, also when the link itself is the one touched.
  FUZZ_CHECK(!tree.steers(leads_to));
  if (last == plugins::LastPart::follow) FUZZ_CHECK(tree.allowed_place(leads_to, access));
  return 0;
}
