#pragma once
// Serving the embedded web interface on the own scheme (vorda://localhost/<path>): the asset
// that the table's fallback order finds, its MIME type from the extension, and for pages the
// configured policy with the page's script hashes. No WebKit: the scheme callback hands the
// request path in.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/assets.h"
#include "shell/scheme.h"

namespace vorda::shell::gtk {

// The table as the own scheme reads it.
struct AssetSource {
  // The asset for a decoded request path, by the table's fallback order.
  std::function<std::optional<config::ServedAsset>(std::string_view)> resolve;
  // The script hashes of the page at a table path.
  std::function<std::span<const std::string_view>(std::string_view)> page_hashes;
};

std::string_view mime_type_for(std::string_view path);

// The complete answer to a GET of `request_path` (percent-encoded, as in the URI).
SchemeResponse serve_asset(const AssetSource& assets, std::string_view policy,
                           std::string_view request_path);

}  // namespace vorda::shell::gtk
