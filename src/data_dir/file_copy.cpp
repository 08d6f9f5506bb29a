/*
 * Copies one regular file between two open folders. The kernel copies it in ranges of up to 1 GiB;
 * where it cannot for this pair of files, a read and write loop finishes the job. Both loops
 * advance the descriptors' own offsets, so the second continues where the first stopped and the
 * byte count carries over.
 */
#include "data_dir/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "support/files.h"

namespace vorda::data_dir {
namespace {

using files::errno_text;

// The fallback where the kernel cannot copy between these two files itself.
Result<std::uint64_t> copy_by_reading(int in, int out, std::uint64_t copied) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return copied;
    if (auto written = files::write_all(out, {buffer.data(), static_cast<std::size_t>(n)});
        !written)
      return std::move(written).take_error();
    copied += static_cast<std::uint64_t>(n);
  }
}

Error failed(const FolderEntry& entry, const std::string& text) {
  return err(fmt::format("{}: {}", entry.path().string(), text));
}

}  // namespace

Result<std::uint64_t> copy_regular_file(const FolderEntry& source, const FolderEntry& target,
                                        mode_t source_mode) {
  files::UniqueFd in(::openat(source.folder_fd, source.name, O_RDONLY | O_CLOEXEC));
  if (!in) return failed(source, errno_text(errno));
  // 0 can stand for "not known" because the st_mode of a regular file has its type bits set.
  if (source_mode == 0) {
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failed(source, errno_text(errno));
    source_mode = st.st_mode;
  }
  // O_NOFOLLOW: a link left at the target must not make the copy write outside the new root.
  files::UniqueFd out(::openat(target.folder_fd, target.name,
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                               source_mode & 07777));
  if (!out) return failed(target, errno_text(errno));

  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // The refusal may come after some ranges: with 1 GiB already copied, reading starts at that
    // offset and `copied` grows from there to the whole count.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
      auto rest = copy_by_reading(in.get(), out.get(), copied);
      if (!rest) return failed(target, rest.error());
      copied = *rest;
      break;
    }
    return failed(target, errno_text(errno));
  }
  // Closed here and not left to the destructor, since some file systems report a failed write only
  // at close.
  if (auto closed = out.close(); !closed) return failed(target, closed.error());
  return copied;
}

}  // namespace vorda::data_dir
