#pragma once
// Writes a Bundle as C++ source defining `vorda::config::generated::<symbol>` (an AssetTables).

#include <string>
#include <string_view>

#include "asset_gen/asset_bundle.h"

namespace vorda::asset_gen {

std::string write_tables(const Bundle& bundle, std::string_view symbol);

}  // namespace vorda::asset_gen
