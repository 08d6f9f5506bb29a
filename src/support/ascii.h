#pragma once
// Comparisons of protocol texts (header names, schemes, reserved file names) that are ASCII by
// definition: the C library's case-blind comparison would consult the locale on every byte.

#include <algorithm>
#include <string_view>

namespace vorda::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

}  // namespace vorda::ascii
