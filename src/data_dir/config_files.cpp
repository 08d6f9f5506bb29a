#include "data_dir/config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "data_dir/text_trim.h"

#include "support/unicode.h"

namespace vorda::data_dir {
namespace {

std::optional<fs::path> in_config(shell::App& app, const char* name) {
  auto folder = config_folder(app);
  if (!folder) return std::nullopt;
  return *folder / name;
}

}  // namespace

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::optional<fs::path> config_folder(shell::App& app) {
  const auto& folder = app.shell().folders().config;
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<fs::path> location_file_path(shell::App& app) {
  return in_config(app, "data-location.txt");
}
std::optional<fs::path> pending_migration_path(shell::App& app) {
  return in_config(app, "pending-migration.json");
}
std::optional<fs::path> migration_error_path(shell::App& app) {
  return in_config(app, "migration-error.txt");
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(text).str();
  if (!unicode::valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<fs::path> read_saved_location(shell::App& app) {
  auto file = location_file_path(app);
  if (!file) return std::nullopt;
  auto text = read_utf8_file(*file);
  if (!text) return std::nullopt;
  auto trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

Status write_whole_file(const fs::path& path, std::string_view content, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(error_text({errno, std::generic_category()}));
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(error_text({e, std::generic_category()}));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err(error_text({e, std::generic_category()}));
  }
  if (::close(fd) != 0) return err(error_text({errno, std::generic_category()}));
  return {};
}

fs::path temporary_name(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

Status save_location(const fs::path& location_file, const fs::path& root) {
  std::error_code ec;
  fs::create_directories(location_file.parent_path(), ec);  // a failure shows at the write
  const fs::path tmp = temporary_name(location_file);
  if (auto s = write_whole_file(tmp, root.string(), true); !s) return s;
  fs::rename(tmp, location_file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return err(error_text(ec));
  }
  return {};
}

void remove_file_and_tmp(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(temporary_name(path), ec);
}

}  // namespace vorda::data_dir
