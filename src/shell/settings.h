#pragma once
// Settings read from the environment once at start.

#include <string>

#include "support/identity.h"

namespace vorda::shell {

struct Settings {
  // The maker's web service, without a trailing slash (VORDA_API_BASE).
  std::string api_base = identity::kServiceBase;
  static Settings from_environment();
};

}  // namespace vorda::shell
