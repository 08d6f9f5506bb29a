// The first installation of a release tarball for the current user, by the same steps an update
// takes: the package becomes a version folder, `current` points at it, and the launcher
// (~/.local/bin/vorda-doro), the desktop entry and the icons follow. Later releases come through
// the program's updater.
// Usage: vorda-doro-install PACKAGE.tar.gz   (this release's tarball; check its signature first)

#include <cstdio>

#include "shell/folders.h"
#include "support/identity.h"
#include "support/logging.h"
#include "updater/install_layout.h"
#include "updater/tarball_install.h"

int main(int argc, char** argv) {
  using namespace vorda;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACKAGE.tar.gz\n", argv[0]);
    return 2;
  }
  log::init_from_environment();
  const auto layout = updater::layout_for(shell::folders_from_environment());
  if (auto installed = updater::install_tarball(layout, argv[1], identity::kVersion); !installed) {
    std::fprintf(stderr, "vorda-doro-install: %s\n", installed.error().c_str());
    return 1;
  }
  std::printf("Installed %s %s: start it from the applications menu or as %s\n",
              identity::kProductName, identity::kVersion, layout.launcher.c_str());
  return 0;
}
