#pragma once
// The capability grants that decide every plugin call of the pages (which commands, from which
// windows, for which content) and the scopes that the HTTP and file-system plugins apply on
// their behalf. Filled in by the configuration at start; read-only afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "shell/access.h"
#include "shell/scopes.h"

namespace vorda::shell {

struct Authority {
  AccessTables tables;  // the grant table and the (empty) denied table
  // By command-scope id: one record for each of the five HTTP commands, ids 1 to 5.
  std::map<std::uint64_t, UrlScope> command_scopes;
  // By plugin name: the file-system plugin's scope, for every one of its commands.
  std::map<std::string, PathScope, std::less<>> global_scopes;
};

}  // namespace vorda::shell
