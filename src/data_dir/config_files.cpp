#include "data_dir/config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "data_dir/text_trim.h"

namespace vorda::data_dir {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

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
  if (!valid_utf8(s)) return std::nullopt;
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
