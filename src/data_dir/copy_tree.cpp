#include "data_dir/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "data_dir/config_files.h"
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
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buffer.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(errno_text(errno));
      }
      off += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

void MoveProgress::report() {
  const std::uint64_t since_last = done_ > last_ ? done_ - last_ : 0;
  if (done_ != total_ && since_last < kProgressStep) return;
  last_ = done_;
  if (send_) send_(done_, total_);
}

std::uint64_t tree_size(const fs::path& folder) {
  std::uint64_t total = 0;
  (void)files::walk_tree(folder, files::OnError::skip,
                         [&](const fs::path&, const struct stat& info) {
                           if (S_ISREG(info.st_mode))
                             total += static_cast<std::uint64_t>(info.st_size);
                         });
  return total;
}

Result<std::uint64_t> copy_regular_file(const fs::path& source, const fs::path& target) {
  files::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return err(fmt::format("{}: {}", source.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    return err(fmt::format("{}: {}", source.string(), errno_text(errno)));
  // O_NOFOLLOW: a link left at the target must not make the copy write outside the new root.
  files::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             st.st_mode & 07777));
  if (!out) return err(fmt::format("{}: {}", target.string(), errno_text(errno)));

  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
      auto rest = copy_by_reading(in.get(), out.get(), copied);
      if (!rest) return err(fmt::format("{}: {}", target.string(), rest.error()));
      copied = *rest;
      break;
    }
    return err(fmt::format("{}: {}", target.string(), errno_text(errno)));
  }
  if (auto closed = out.close(); !closed)
    return err(fmt::format("{}: {}", target.string(), closed.error()));
  return copied;
}

Status copy_tree_with_progress(const fs::path& from, const fs::path& to, MoveProgress& progress,
                               const AfterFile& after_file) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return err(fmt::format("{}: {}", to.string(), error_text(ec)));
  fs::directory_iterator it(from, ec), end;
  if (ec) return err(fmt::format("{}: {}", from.string(), error_text(ec)));
  for (; it != end; it.increment(ec)) {
    if (ec) return err(fmt::format("{}: {}", from.string(), error_text(ec)));
    auto status = it->symlink_status(ec);
    if (ec) return err(fmt::format("{}: {}", it->path().string(), error_text(ec)));
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(status)) {
      if (auto s = copy_tree_with_progress(it->path(), target, progress, after_file); !s) return s;
    } else if (fs::is_regular_file(status)) {
      auto copied = copy_regular_file(it->path(), target);
      if (!copied) return std::move(copied).take_error();
      if (after_file) after_file(target);
      progress.add(*copied);
      progress.report();
    }
  }
  if (ec) return err(fmt::format("{}: {}", from.string(), error_text(ec)));
  return {};
}

std::optional<std::string> verify_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  if (ec) return fmt::format("read {}: {}", from.string(), error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return error_text(ec);
    auto status = it->symlink_status(ec);
    if (ec) return error_text(ec);
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(status)) {
      if (auto problem = verify_copy(it->path(), target)) return problem;
    } else if (fs::is_regular_file(status)) {
      auto source_size = fs::file_size(it->path(), ec);
      if (ec) return error_text(ec);
      auto target_status = fs::status(target, ec);
      if (ec || !fs::exists(target_status))
        return fmt::format("missing at target: {}", target.string());
      if (!fs::is_regular_file(target_status))
        return fmt::format("expected a file at target but found a directory: {}", target.string());
      auto target_size = fs::file_size(target, ec);
      if (ec) return error_text(ec);
      if (source_size != target_size)
        return fmt::format("size mismatch for {}: {} vs {}", target.string(), source_size,
                           target_size);
    }
  }
  if (ec) return error_text(ec);
  return std::nullopt;
}

}  // namespace vorda::data_dir
