#pragma once
// Percent-decoding of URI paths.

#include <string>
#include <string_view>

namespace vorda::shell::gtk {

// "%xx" escapes replaced by their bytes; malformed escapes are kept as they are.
std::string percent_decoded(std::string_view text);

}  // namespace vorda::shell::gtk
