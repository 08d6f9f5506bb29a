#pragma once
// Reading a call's arguments: the fast reader where it vouches for the text, the reference
// reader for everything else and for every error's wording.

#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace vorda::json {

Result<Arguments> parse_arguments(std::string_view text);

}  // namespace vorda::json
