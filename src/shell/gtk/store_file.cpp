/*
 * Keeps each store as one JSON object in a file. Reading takes a missing file for an empty object;
 * a file that cannot be opened, does not parse or holds another JSON type gives an error. Writing
 * fills a temporary file beside the target and renames it over the target, so a write that fails
 * part way leaves the previous contents in place.
 */
#include "shell/gtk/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorda::shell::gtk {

bool valid_store_name(std::string_view name) {
  // Refusing a leading dot also rules out "." and ".."; since "/" is not among the allowed
  // characters either, a valid name is a single path component.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

Result<json::Json> read_store(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return json::Json::object();
    return err(fmt::format("failed to read store {}: {}", file.string(), std::strerror(errno)));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed)
    return err(fmt::format("failed to read store {}: {}", file.string(), parsed.error()));
  if (!parsed->is_object()) return err(fmt::format("store {} is not a JSON object", file.string()));
  return std::move(*parsed);
}

Status write_store(const std::filesystem::path& file, const json::Json& object) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto temp = file;
  temp += ".tmp";
  std::string text = json::dump(object);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return err(fmt::format("failed to write store {}: {}", file.string(), std::strerror(errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return err(fmt::format("failed to write store {}: {}", file.string(), std::strerror(e)));
    }
    written += static_cast<std::size_t>(n);
  }
  // The new contents reach the disk before they replace the old ones.
  bool synced = ::fsync(fd) == 0;
  // Taken before close and unlink, which may set errno themselves. If fsync succeeded, this value
  // means nothing and rename's errno replaces it below.
  int e = errno;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), file.c_str()) != 0) {
    if (synced) e = errno;
    ::unlink(temp.c_str());
    return err(fmt::format("failed to write store {}: {}", file.string(), std::strerror(e)));
  }
  return {};
}

}  // namespace vorda::shell::gtk
