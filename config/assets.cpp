/*
 * Looks up embedded assets and page script hashes in constant, sorted tables by binary search. The
 * free functions take the tables as an argument, and the EmbeddedAssets methods pass them the
 * generated ones. Asset bytes are decompressed into a new string, while hashes and paths are
 * returned as views into the tables, without copying.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "config/asset_tables.h"

namespace vorda::config {

namespace {

// Gives the position, not the element, because parallel tables are indexed with it. The search
// relies on ascending byte order; in an unsorted table it could miss a key that is there.
std::optional<std::size_t> index_of(std::span<const std::string_view> sorted,
                                    std::string_view key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key);
  if (it == sorted.end() || *it != key) return std::nullopt;
  return static_cast<std::size_t>(it - sorted.begin());
}

}  // namespace

std::optional<std::string> asset_bytes(const AssetTables& tables, std::string_view path) {
  auto index = index_of(tables.paths, path);
  if (!index) return std::nullopt;
  // Two steps, path to blob number to blob, let several paths share one stream.
  const AssetBlob& blob = tables.blobs[tables.blob_of_path[*index]];
  std::string out(blob.raw_size, '\0');
  // Goes in as the room available and comes back as the bytes written. Both a longer and a shorter
  // result than raw_size are rejected below.
  std::size_t written = out.size();
  auto result = BrotliDecoderDecompress(blob.size, reinterpret_cast<const uint8_t*>(blob.data),
                                        &written, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != blob.raw_size) return std::nullopt;
  return out;
}

std::span<const std::string_view> asset_page_hashes(const AssetTables& tables,
                                                    std::string_view page) {
  auto it =
      std::lower_bound(tables.pages.begin(), tables.pages.end(), page,
                       [](const PageHashes& p, std::string_view key) { return p.page < key; });
  if (it == tables.pages.end() || it->page != page) return {};
  return tables.page_hash_refs.subspan(it->first, it->count);
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  return asset_bytes(generated::kEmbeddedTables, path);
}

std::span<const std::string_view> EmbeddedAssets::paths() const {
  return generated::kEmbeddedTables.paths;
}

std::span<const std::string_view> EmbeddedAssets::all_script_hashes() const {
  return generated::kEmbeddedTables.all_hashes;
}

std::span<const std::string_view> EmbeddedAssets::page_script_hashes(std::string_view path) const {
  return asset_page_hashes(generated::kEmbeddedTables, path);
}

}  // namespace vorda::config
