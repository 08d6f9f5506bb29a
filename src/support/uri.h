#pragma once
// Percent-decoding of URI paths.

#include <string>
#include <string_view>

namespace vorda::uri {

// "%xx" escapes replaced by their bytes; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace vorda::uri
