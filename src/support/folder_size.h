#pragma once
// The walk behind disk usage and region sizes.

#include <cstdint>
#include <filesystem>

#include "support/result.h"

namespace vorda::folder_size {

// The total logical length of the files below `folder`. Links are neither counted nor followed,
// and neither are the temporary files of writers (support/staging.h), live or left over.
// Any error ends the walk with that error, so a partial sum is never given. Not a folder: 0.
Result<std::uint64_t> dir_size(const std::filesystem::path& folder);

}  // namespace vorda::folder_size
