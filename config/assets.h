#pragma once
// The embedded web interface: a table from URL path ("/index.html") to one Brotli stream
// (several paths may share one), the script hashes of all pages, and each page's own hashes.
// The tables are generated at build time by tools/ from the built frontend.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorda::config {

// An asset found for a request, under the table path it was found at (which decides its MIME
// type and its page hashes).
struct ServedAsset {
  std::string path;
  std::string bytes;
};

class EmbeddedAssets {
 public:
  // The asset's bytes, decompressed on each call; nullopt when the exact path is not a key.
  std::optional<std::string> get(std::string_view path) const;
  // The asset for a requested URL path: the path itself (an empty path meaning "index.html"),
  // then with ".html" appended, then with "/index.html" appended, then "index.html".
  std::optional<ServedAsset> resolve(std::string_view url_path) const;
  // Every path of the table, in table order.
  std::span<const std::string_view> paths() const;
  // All script hashes, each "'sha256-<base64>'".
  std::span<const std::string_view> all_script_hashes() const;
  // The script hashes of one HTML page (empty for other paths).
  std::span<const std::string_view> page_script_hashes(std::string_view path) const;
};

}  // namespace vorda::config
