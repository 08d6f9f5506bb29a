#pragma once
// Opens the user-data and area-study databases under the data root and registers StorageState
// and AreaStudyState once each has opened. Runs once per process.

#include "shell/app.h"
#include "support/result.h"

namespace vorda::storage {

Status init_storage(shell::App& app);

}  // namespace vorda::storage
