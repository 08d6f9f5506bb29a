// The first installation of a release tarball for the current user, by the same steps an update
// takes: the package becomes a version folder, `current` points at it, and the launcher
// (~/.local/bin/vorda-doro), the desktop entry, the icons and the manual page follow. Later
// releases come through the program's updater. `--uninstall` removes all of that again and
// leaves the user's data.
// Usage: vorda-doro-install PACKAGE.tar.gz   (this release's tarball; check its signature first)
//        vorda-doro-install --uninstall

#include <cstdio>
#include <string_view>

#include "shell/folders.h"
#include "support/identity.h"
#include "support/logging.h"
#include "updater/install_layout.h"
#include "updater/tarball_install.h"
#include "updater/tarball_uninstall.h"

namespace {

using namespace vorda;

int install(const updater::InstallLayout& layout, const char* package) {
  if (auto installed = updater::install_tarball(layout, package, identity::kVersion); !installed) {
    std::fprintf(stderr, "vorda-doro-install: %s\n", installed.error().c_str());
    return 1;
  }
  std::printf("Installed %s %s: start it from the applications menu or as %s\n",
              identity::kProductName, identity::kVersion, layout.launcher.c_str());
  return 0;
}

int uninstall(const updater::InstallLayout& layout, const shell::Folders& folders) {
  auto done = updater::uninstall_tarball(layout);
  if (!done) {
    std::fprintf(stderr, "vorda-doro-install: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("Removed %s %s:\n", identity::kProductName, done->version.c_str());
  for (const auto& path : done->removed) std::printf("  %s\n", path.c_str());
  std::printf(
      "Your maps, places and settings stay in %s and %s (or in the data folder you moved them "
      "to); delete those folders to remove them too.\n",
      folders.local_data.c_str(), folders.config.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACKAGE.tar.gz\n       %s --uninstall\n", argv[0], argv[0]);
    return 2;
  }
  log::init_from_environment();
  const auto folders = shell::folders_from_environment();
  const auto layout = updater::layout_for(folders);
  if (std::string_view(argv[1]) == "--uninstall") return uninstall(layout, folders);
  return install(layout, argv[1]);
}
