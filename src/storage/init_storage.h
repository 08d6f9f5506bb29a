#pragma once
// Opens the user-data and area-study databases under the data root and registers StorageState
// and AreaStudyState once each has opened. Runs once per process, after the data root has been
// resolved.

#include <filesystem>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::storage {

// Fails only when the data root is not known yet; a database that does not open is logged and
// leaves its state unregistered, and the call still succeeds.
Status init_storage(shell::App& app);

// The database part of init_storage, under a given data root.
void open_databases(shell::App& app, const std::filesystem::path& root);

}  // namespace vorda::storage
