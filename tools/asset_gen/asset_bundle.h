#pragma once
// The asset tables of one built site: each file under its URL path, equal files sharing one
// Brotli stream, and the content-security script hashes of every page.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vorda::asset_gen {

struct SiteFile {
  std::string path;  // URL path, "/assets/index.js"
  std::string bytes;
};

struct Stream {
  std::string compressed;
  std::size_t raw_size = 0;
};

struct PageHashList {
  std::string page;
  std::vector<std::string> hashes;  // document order, each once
};

struct Bundle {
  std::vector<std::string> paths;           // ascending
  std::vector<std::size_t> stream_of_path;  // parallel to `paths`
  std::vector<Stream> streams;
  std::vector<std::string> all_hashes;  // ascending, each once
  std::vector<PageHashList> pages;      // ascending by page
};

// Every regular file below `root`, by URL path. Throws on a file that cannot be read.
std::vector<SiteFile> read_site(const std::filesystem::path& root);

// Throws std::runtime_error when a page refers to a script that is not in `files`.
Bundle make_bundle(std::vector<SiteFile> files);

// "'sha256-<base64 digest>'".
std::string csp_hash(const std::string& bytes);

}  // namespace vorda::asset_gen
