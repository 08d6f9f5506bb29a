#pragma once
// The `localfile` scheme: read-only access to files under the data root, with CORS headers and
// byte ranges.

#include "shell/app.h"
#include "shell/scheme.h"

namespace vorda::startup {

shell::SchemeResponse handle_localfile_request(shell::App& app, const shell::SchemeRequest& request);

}  // namespace vorda::startup
