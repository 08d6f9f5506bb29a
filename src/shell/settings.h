#pragma once
// Settings read from the environment once at start.

#include <string>

#include "support/archives.h"
#include "support/http_client.h"
#include "support/identity.h"

namespace vorda::shell {

struct Settings {
  // The maker's web service, without a trailing slash (VORDA_API_BASE).
  std::string api_base = identity::kServiceBase;
  // Deadlines of every download; fixed in the program, changed only by tests.
  http::TransferLimits downloads;
  // Caps of every archive unpacked from the network (region archives, the database zip); fixed in
  // the program, lowered only by tests.
  archives::Caps unpack_caps = archives::kRegionCaps;
  static Settings from_environment();
};

}  // namespace vorda::shell
