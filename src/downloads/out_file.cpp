/*
 * Owns one descriptor for writing and passes it on by move, with -1 meaning that nothing is held.
 */
#include "downloads/out_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vorda::downloads {

std::string os_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

Result<OutFile> OutFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  return OutFile(fd);
}

OutFile::OutFile(OutFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write_all(std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // An interrupted write has stored nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // The kernel may take fewer bytes than offered: 4 of 10 leaves 6 for the next round.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutFile::close() {
  // Given up before closing, so the destructor cannot close the same number again after it was
  // reused elsewhere.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return err(os_error_text(errno));
  return {};
}

}  // namespace vorda::downloads
