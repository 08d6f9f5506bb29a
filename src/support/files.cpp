#include "support/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace vorda::files {

namespace fs = std::filesystem;

std::string errno_text(int error_number) {
  std::array<char, 256> buffer{};
  // The GNU form: it answers a pointer to the text, which may or may not be the buffer.
  return ::strerror_r(error_number, buffer.data(), buffer.size());
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

Status UniqueFd::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return err(errno_text(errno));
  return {};
}

Result<UniqueFd> open_fd(const fs::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Status write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<std::string>> read_file_if_present(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return err(errno_text(errno));
  UniqueFd owned(fd);
  std::string content;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    ssize_t n = ::read(owned.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    if (n == 0) return std::optional(std::move(content));
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

Result<std::string> read_file(const fs::path& path) {
  auto content = read_file_if_present(path);
  if (!content) return std::move(content).take_error();
  if (!*content) return err(errno_text(ENOENT));
  return std::move(**content);
}

Result<TempFile> TempFile::create(const fs::path& base, mode_t mode) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    fs::path name = base;
    name += fmt::format(".{:08x}", random());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile(std::move(name), UniqueFd(fd));
    if (errno != EEXIST || attempt == 16) return err(errno_text(errno));
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile::~TempFile() {
  (void)fd_.close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status TempFile::commit(const fs::path& target) {
  if (fd_)
    if (auto s = fd_.close(); !s) return s;
  if (::rename(path_.c_str(), target.c_str()) != 0) return err(errno_text(errno));
  path_.clear();
  return {};
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, const ReplaceOptions& options,
                                           const ContentWriter& write) {
  fs::path base = options.temp_base;
  if (base.empty()) {
    base = path;
    base += ".tmp";
  }
  auto temp = TempFile::create(base, options.mode);
  if (!temp) return ReplaceFailure{ReplaceStep::create, temp.error()};
  if (auto s = write(temp->fd()); !s) return ReplaceFailure{ReplaceStep::write, s.error()};
  if (options.durability == Durability::fsync && ::fsync(temp->fd()) != 0)
    return ReplaceFailure{ReplaceStep::write, errno_text(errno)};
  if (auto s = temp->close(); !s) return ReplaceFailure{ReplaceStep::write, s.error()};
  if (auto s = temp->commit(path); !s) return ReplaceFailure{ReplaceStep::rename, s.error()};
  return std::nullopt;
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, std::string_view content,
                                           const ReplaceOptions& options) {
  return replace_file(path, options, [content](int fd) { return write_all(fd, content); });
}

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

Status walk_tree(const fs::path& folder, OnError on_error, const Visit& visit) {
  auto failed = [on_error](const std::error_code& ec) -> bool {
    return ec && on_error == OnError::fail;
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (failed(ec)) return err(ec.message());
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (on_error == OnError::fail) return err(errno_text(errno));
      continue;
    }
    visit(entry, info);
    if (S_ISDIR(info.st_mode))
      if (auto s = walk_tree(entry, on_error, visit); !s) return s;
  }
  if (failed(ec)) return err(ec.message());
  return {};
}

}  // namespace vorda::files
