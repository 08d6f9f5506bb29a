#pragma once
// The capability grants: which plugin commands the pages may call, from which windows and for
// which content, and the scopes that the HTTP and file-system plugins apply on their behalf.
// Built into the context at start; read-only afterwards.

#include <cstdint>
#include <map>
#include <string>

#include "config/capabilities.h"
#include "shell/access.h"

namespace vorda::config {

struct Authority {
  shell::AccessTables tables;  // the grant table and the (empty) denied table
  // By command-scope id: one record for each of the five HTTP commands, ids 1 to 5.
  std::map<std::uint64_t, UrlScope> command_scopes;
  // By plugin name: the file-system plugin's scope, for every one of its commands.
  std::map<std::string, PathScope, std::less<>> global_scopes;
};

Authority capability_grants();

}  // namespace vorda::config
