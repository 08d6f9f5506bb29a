#pragma once
// Installs a verified tar.gz package as a new version folder and switches `current` to it.
// Every function blocks: call them off the main thread.

#include <filesystem>
#include <string>

#include "support/archives.h"
#include "support/result.h"
#include "updater/install_layout.h"

namespace vorda::updater {

// Unpacks a gzip-compressed tar below `dest` (an empty folder) under the policy of
// support/archives.h, refused whole at its first entry that the policy does not keep: only regular
// files and folders with names inside, modes without setuid, setgid or sticky, and at most
// 100 000 entries and 2 GiB unpacked.
inline constexpr archives::Caps kUpdateCaps{100'000, 2ull << 30};
Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& dest,
                      archives::Caps caps = kUpdateCaps);

// Unpacks the package into a new folder under `versions`, checks that its `VERSION` file names
// `version` and that it holds the program, then points `current` at it by one rename. Until that
// rename every failure leaves `current` as it was and no new folder behind. Afterwards only the
// new and the previous version's folders remain, and those of versions that still run (see
// running_versions), the launcher and the desktop entry point at `current`, and the version's icon
// sizes and manual page are where the desktop and man look. `caps` is lowered only by tests.
Status install_tarball(const InstallLayout& layout, const std::filesystem::path& package,
                       const std::string& version, archives::Caps caps = kUpdateCaps);

}  // namespace vorda::updater
