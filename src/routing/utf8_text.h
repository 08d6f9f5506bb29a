#pragma once
// Text from file names and paths, which need not be valid UTF-8.

#include <string>
#include <string_view>

namespace vorda::routing {

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace vorda::routing
