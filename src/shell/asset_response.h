#pragma once
// Serving the embedded web interface on the own scheme (vorda://localhost/<path>): which table
// entries a path may be answered from, the MIME type of an asset, and the page's policy header.
// Pure functions, no WebKit: the GTK shell's scheme callback hands them the request path.

#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_source.h"
#include "shell/scheme.h"

namespace vorda::shell {

// The table paths tried for a request path, in order: the path itself (empty meaning
// "index.html"), the path with ".html", the path with "/index.html", then "index.html".
std::vector<std::string> asset_candidates(std::string_view request_path);

std::string_view mime_type_for(std::string_view path);

// The configured policy with the page's script hashes added to its script-src sources.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// The complete answer to a GET of `request_path` (percent-encoded, as in the URI).
SchemeResponse serve_asset(const AssetSource& assets, std::string_view policy,
                           std::string_view request_path);

}  // namespace vorda::shell
