/*
 * Loads a built site and turns it into the tables to be embedded. Files are read under their URL
 * paths, sorted, and then walked twice. The first pass stores one Brotli stream for each distinct
 * content and indexes the files by path; the second needs that complete index to find the script
 * files each HTML page names, and collects the hashes its content-security policy must allow. Any
 * failure throws, so no partial bundle is returned.
 */
#include "asset_gen/asset_bundle.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "asset_gen/script_refs.h"

namespace vorda::asset_gen {

namespace fs = std::filesystem;

namespace {

Stream compress(const std::string& bytes) {
  Stream stream;
  stream.raw_size = bytes.size();
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // Brotli returns 0 when the bound does not fit in a `size_t`.
  if (size == 0) size = bytes.size() + 1024;
  stream.compressed.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(stream.compressed.data())))
    throw std::runtime_error("Brotli compression failed");
  // The encoder has replaced `size` with the number of bytes written, so the spare room is cut
  // off.
  stream.compressed.resize(size);
  return stream;
}

bool is_page(const std::string& path) { return path.ends_with(".html"); }
bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

}  // namespace

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // 32 digest bytes give 4 * 11 = 44 base64 characters, plus one for the NUL that
  // `EVP_EncodeBlock` writes but does not count in `n`.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) +
         "'";
}

std::vector<SiteFile> read_site(const fs::path& root) {
  std::vector<SiteFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + entry.path().string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back({"/" + fs::relative(entry.path(), root).generic_string(), bytes.str()});
  }
  return files;
}

Bundle make_bundle(std::vector<SiteFile> files) {
  // Sorting also puts equal paths next to each other, so comparing with the last path is enough to
  // find a duplicate.
  std::sort(files.begin(), files.end(),
            [](const SiteFile& a, const SiteFile& b) { return a.path < b.path; });
  Bundle bundle;
  std::map<std::string, std::size_t> stream_of_bytes;
  // Points into `files`, which must not be reordered or resized from here on.
  std::map<std::string, const std::string*> bytes_of_path;
  std::set<std::string> all_hashes;
  for (const auto& file : files) {
    if (!bundle.paths.empty() && bundle.paths.back() == file.path)
      throw std::runtime_error("duplicate asset path " + file.path);
    // Contents X, Y, X get the stream indexes 0, 1, 0; only a new content is compressed.
    auto [it, added] = stream_of_bytes.emplace(file.bytes, bundle.streams.size());
    if (added) bundle.streams.push_back(compress(file.bytes));
    bundle.paths.push_back(file.path);
    bundle.stream_of_path.push_back(it->second);
    bytes_of_path[file.path] = &file.bytes;
    // Script files count even when no page names them, as with modules loaded by other scripts.
    if (is_script(file.path)) all_hashes.insert(csp_hash(file.bytes));
  }
  for (const auto& file : files) {
    if (!is_page(file.path)) continue;
    PageHashList page{file.path, {}};
    for (const auto& ref : script_refs(file.bytes, file.path)) {
      std::string hash;
      if (ref.inline_body) {
        hash = csp_hash(ref.text);
      } else {
        auto target = bytes_of_path.find(ref.text);
        if (target == bytes_of_path.end())
          throw std::runtime_error(file.path + " refers to a missing script " + ref.text);
        hash = csp_hash(*target->second);
      }
      all_hashes.insert(hash);
      if (std::find(page.hashes.begin(), page.hashes.end(), hash) == page.hashes.end())
        page.hashes.push_back(std::move(hash));
    }
    bundle.pages.push_back(std::move(page));
  }
  bundle.all_hashes.assign(all_hashes.begin(), all_hashes.end());
  return bundle;
}

}  // namespace vorda::asset_gen
