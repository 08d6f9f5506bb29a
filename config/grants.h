#pragma once
// The capability grants: which plugin commands the pages may call, from which windows and for
// which content, and the scopes that the HTTP and file-system plugins apply on their behalf.
// Built into the context at start; read-only afterwards.

#include "config/capabilities.h"
#include "shell/authority.h"

namespace vorda::config {

shell::Authority capability_grants();

}  // namespace vorda::config
