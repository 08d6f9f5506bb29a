#pragma once
// The embedded web interface: a table from URL path ("/index.html") to one Brotli stream
// (several paths may share one), the script hashes of all pages, and each page's own hashes.
// The tables are generated at build time by tools/ from the built frontend.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorda::config {

class EmbeddedAssets {
 public:
  // The asset's bytes, decompressed on each call; nullopt when the exact path is not a key.
  std::optional<std::string> get(std::string_view path) const;
  // Every path of the table, in table order.
  std::span<const std::string_view> paths() const;
  // All script hashes, each "'sha256-<base64>'".
  std::span<const std::string_view> all_script_hashes() const;
  // The script hashes of one HTML page (empty for other paths).
  std::span<const std::string_view> page_script_hashes(std::string_view path) const;
};

}  // namespace vorda::config
