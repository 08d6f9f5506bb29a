#pragma once
// Trimming of Unicode white space at both ends of UTF-8 text (line ends included).

#include <string>
#include <string_view>

namespace vorda::data_dir {

std::string_view trim_unicode_space(std::string_view utf8);

}  // namespace vorda::data_dir
