#pragma once
// One process to a data root. Its lock file is taken before the databases under it open or a
// move into or out of it starts, and held until the process ends; a second process is turned
// away, whether or not it shares a session bus with the first. A root is locked once however
// often this process claims it.

#include <filesystem>
#include <string>

#include "shell/app.h"
#include "support/paths.h"
#include "support/result.h"

namespace vorda::data_dir {

using paths::kRootLockName;

// The error of a claim that another process holds.
std::string root_in_use_text(const std::filesystem::path& root);

// Takes the lock of the existing folder `root` unless this process holds it already: true when
// this call took it. Fails with root_in_use_text when another process holds it. A root whose
// file system has no locks, or where the lock file cannot be made, is logged and let through
// (false): the databases there still open.
Result<bool> claim_data_root(shell::App& app, const std::filesystem::path& root);

// Gives back a root that a move claimed (true) and then did not move into: the lock goes, and
// the lock file with it when the claim made it, so the folder is left as the move found it.
void release_data_root(shell::App& app, const std::filesystem::path& root);

}  // namespace vorda::data_dir
