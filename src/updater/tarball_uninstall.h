#pragma once
// Removes a tarball installation of the current user: everything the installer and the updater
// put outside the user's data. Blocks: call it off the main thread.

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"
#include "updater/install_layout.h"

namespace vorda::updater {

struct Uninstalled {
  std::string version;                         // the version `current` named
  std::vector<std::filesystem::path> removed;  // what went, in the order it went
};

// Once no update is being installed: the entries that run `current`'s program (the launcher link,
// the menu entry, the log-on entry; entries of other installations stay), the identifier's icons
// in the user's icon theme, the manual page, the downloaded updates, then the installation folder
// with every version. The entries go first, so that no menu or log-on runs a program that is
// half gone. The per-user folders of the identifier (data root, settings, the pages' storage,
// cache and log) stay: they are the user's, and a system package's program shares them. An error
// when there is no installation, or when something could not go (the rest still goes).
Result<Uninstalled> uninstall_tarball(const InstallLayout& layout);

}  // namespace vorda::updater
