#pragma once
// Names parameterised cases after their description, so ctest lists "…/redirect_to_204".

#include <cctype>
#include <string>
#include <string_view>

namespace vorda::testkit {

inline std::string case_name(std::string_view what) {
  std::string name;
  for (char ch : what) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

}  // namespace vorda::testkit
