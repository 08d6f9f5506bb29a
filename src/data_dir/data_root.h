#pragma once
// The data root, read by every module that touches files. The cell lives in the App handle and
// is set once, by the data directory's initialisation.

#include <filesystem>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

inline constexpr const char* kStillInitializing =
    "The data directory is still initializing — please wait for the move to finish.";

inline Result<std::filesystem::path> data_root(shell::App& app) {
  if (const auto* root = app.data_root_cell().get()) return *root;
  return err(kStillInitializing);
}

// The same contract under the name the data-file commands use.
inline Result<std::filesystem::path> data_root_or_initializing(shell::App& app) {
  return data_root(app);
}

}  // namespace vorda::data_dir
