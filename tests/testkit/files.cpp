/*
 * Writes and reads whole files in binary mode, with the sparse writer built on write_file and
 * read_file on maybe_read_file.
 */
#include "testkit/files.h"

#include <fstream>
#include <iterator>

namespace vorda::testkit {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // A bare name such as "a.bin" has no parent path, hence no folder to make.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void write_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  // Emptying the file first keeps old bytes from surviving the resize.
  write_file(path, "");
  std::filesystem::resize_file(path, size);
}

std::optional<std::string> maybe_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_file(const std::filesystem::path& path) {
  return maybe_read_file(path).value_or("");
}

}  // namespace vorda::testkit
