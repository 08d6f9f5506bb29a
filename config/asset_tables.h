#pragma once
// The layout of the generated asset tables, shared by the generator's output and the lookup.
// Every table is constant data; the spans point into it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorda::config {

struct AssetBlob {
  const char* data;      // one Brotli stream
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes after decompression
};

struct PageHashes {
  std::string_view page;  // "/index.html"
  std::size_t first;      // index into AssetTables::page_hash_refs
  std::size_t count;
};

struct AssetTables {
  std::span<const std::string_view> paths;    // ascending byte order
  std::span<const std::size_t> blob_of_path;  // parallel to `paths`
  std::span<const AssetBlob> blobs;
  std::span<const std::string_view> all_hashes;  // ascending, each once
  std::span<const PageHashes> pages;             // ascending by page
  std::span<const std::string_view> page_hash_refs;
};

// The asset's bytes, decompressed on each call; nullopt when `path` is not a key or its stream
// is damaged.
std::optional<std::string> asset_bytes(const AssetTables& tables, std::string_view path);
// The script hashes of one page, in document order (empty for a path that is not a page).
std::span<const std::string_view> asset_page_hashes(const AssetTables& tables,
                                                    std::string_view page);

namespace generated {
// The built web interface, generated at build time.
extern const AssetTables kEmbeddedTables;
}  // namespace generated

}  // namespace vorda::config
