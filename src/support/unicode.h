#pragma once
// Full Unicode case mapping (ICU, root locale): "ß" upper-cases to "SS".

#include <string>
#include <string_view>

namespace vorda::unicode {

std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

}  // namespace vorda::unicode
