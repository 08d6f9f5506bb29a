/*
 * Builds settings from defaults; an unset or empty variable changes nothing, and trailing slashes
 * are stripped ("x//" becomes "x").
 */
#include "shell/settings.h"

#include <cstdlib>

namespace vorda::shell {

Settings Settings::from_environment() {
  Settings s;
  if (const char* base = std::getenv("VORDA_API_BASE"); base && *base) {
    s.api_base = base;
    while (!s.api_base.empty() && s.api_base.back() == '/') s.api_base.pop_back();
  }
  return s;
}

}  // namespace vorda::shell
