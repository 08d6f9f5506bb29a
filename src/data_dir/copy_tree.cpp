#include "data_dir/copy_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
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

// The kinds a move tells apart; links and everything else are left where they are.
enum class Kind { folder, file, other };

struct Entry {
  std::string name;
  Kind kind;
};

Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  return Kind::other;
}

// A folder's entries with their kinds as the listing gives them, so that a walk costs no stat
// per entry; only a file system that leaves the kind out pays one. Links are never followed.
Result<std::vector<Entry>> list_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return err(errno_text(errno));
  std::vector<Entry> entries;
  int error_number = 0;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      error_number = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = d->d_type == DT_DIR ? Kind::folder : d->d_type == DT_REG ? Kind::file : Kind::other;
    if (d->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error_number = errno;
        break;
      }
      kind = kind_of(info.st_mode);
    }
    entries.push_back({std::string(name), kind});
  }
  ::closedir(dir);
  if (error_number != 0) return err(errno_text(error_number));
  return entries;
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
  auto entries = list_folder(from);
  if (!entries) return err(fmt::format("{}: {}", from.string(), entries.error()));
  for (const auto& entry : *entries) {
    const fs::path source = from / entry.name;
    const fs::path target = to / entry.name;
    if (entry.kind == Kind::folder) {
      if (auto s = copy_tree_with_progress(source, target, progress, after_file); !s) return s;
    } else if (entry.kind == Kind::file) {
      auto copied = copy_regular_file(source, target);
      if (!copied) return std::move(copied).take_error();
      if (after_file) after_file(target);
      progress.add(*copied);
      progress.report();
    }
  }
  return {};
}

std::optional<std::string> verify_copy(const fs::path& from, const fs::path& to) {
  auto entries = list_folder(from);
  if (!entries) return fmt::format("read {}: {}", from.string(), entries.error());
  for (const auto& entry : *entries) {
    const fs::path source = from / entry.name;
    const fs::path target = to / entry.name;
    if (entry.kind == Kind::folder) {
      if (auto problem = verify_copy(source, target)) return problem;
    } else if (entry.kind == Kind::file) {
      // One stat on each side: the source's size, the target's kind and size (links followed,
      // as a reader of the new root would see it).
      struct stat source_info {
      }, target_info{};
      if (::lstat(source.c_str(), &source_info) != 0) return errno_text(errno);
      if (::stat(target.c_str(), &target_info) != 0)
        return fmt::format("missing at target: {}", target.string());
      if (!S_ISREG(target_info.st_mode))
        return fmt::format("expected a file at target but found a directory: {}", target.string());
      if (source_info.st_size != target_info.st_size)
        return fmt::format("size mismatch for {}: {} vs {}", target.string(), source_info.st_size,
                           target_info.st_size);
    }
  }
  return std::nullopt;
}

}  // namespace vorda::data_dir
