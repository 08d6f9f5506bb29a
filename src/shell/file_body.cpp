/*
 * Hands out a byte range of a file over successive reads, with given_ as the cursor for both the
 * file position and the remaining length. After a failed read or an early end the file is not
 * touched again.
 */
#include "shell/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorda::shell {

FileBody::FileBody(std::shared_ptr<const files::UniqueFd> fd, std::uint64_t offset,
                   std::uint64_t length, ShortFile short_file)
    : fd_(std::move(fd)), offset_(offset), length_(length), short_file_(short_file) {}

std::size_t FileBody::read(char* into, std::size_t max) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(max, length_ - given_));
  if (want == 0) return 0;
  std::size_t got = 0;
  while (!file_gave_out_ && got < want) {
    ssize_t n =
        ::pread(fd_->get(), into + got, want - got, static_cast<off_t>(offset_ + given_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Not reported: the answer's status and length are out already.
      file_gave_out_ = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (file_gave_out_ && short_file_ == ShortFile::ZeroFilled) {
    // With 100 bytes wanted and 40 read, bytes 40 to 99 become zeros, and later calls give zeros
    // up to the announced length.
    std::memset(into + got, 0, want - got);
    got = want;
  }
  given_ += got;
  if (got == 0) given_ = length_;  // ended early: nothing more to give
  return got;
}

}  // namespace vorda::shell
