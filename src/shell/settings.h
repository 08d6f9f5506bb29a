#pragma once
// Settings read from the environment once at start.

#include <string>

namespace vorda::shell {

inline constexpr const char* kIdentifier = "ruz.irozidavo.zevivir";
inline constexpr const char* kProductName = "Vorda Doro";
inline constexpr const char* kVersion = "1.3.0";

struct Settings {
  // The maker's web service, without a trailing slash (VORDA_API_BASE).
  std::string api_base = "https://api.vorda-doro.example";
  static Settings from_environment();
};

}  // namespace vorda::shell
