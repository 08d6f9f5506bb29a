#include "data_dir/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "data_dir/config_files.h"
#include "data_dir/file_copy.h"
#include "data_dir/source_walk.h"
#include "support/files.h"

namespace vorda::data_dir {
namespace {

using files::errno_text;

// The folder of the target that mirrors the source folder being walked, open for the *at calls
// on its files (O_PATH: it is only ever a starting point for names).
class TargetFolder {
 public:
  explicit TargetFolder(fs::path root) : root_(std::move(root)) {}
  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  bool is_open() const { return static_cast<bool>(fd_); }
  // Moves to the mirror of the source folder at `relative`, not yet open.
  const fs::path& mirror(const fs::path& relative) {
    fd_ = files::UniqueFd();
    path_ = below(root_, relative);
    return path_;
  }
  // Gives errno when the folder cannot be opened.
  int open() {
    fd_ = files::UniqueFd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd_ ? 0 : errno;
  }

 private:
  fs::path root_;
  fs::path path_;
  files::UniqueFd fd_;
};

class SizePass final : public SourcePass {
 public:
  std::uint64_t total = 0;
  Status enter(const fs::path&) override { return {}; }
  Status file(const fs::path&, int folder_fd, const char* name) override {
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      total += static_cast<std::uint64_t>(info.st_size);
    return {};
  }
  Status unreadable(const fs::path&, const std::string&) override { return {}; }
};

class CopyPass final : public SourcePass {
 public:
  CopyPass(const fs::path& to, MoveProgress& progress, const AfterFile& after_file)
      : target_(to), progress_(progress), after_file_(after_file) {}

  Status enter(const fs::path& relative) override {
    const fs::path& folder = target_.mirror(relative);
    // A plain mkdir in the usual case of a fresh folder; create_directories for missing parents,
    // a folder already there and the error text.
    if (::mkdir(folder.c_str(), 0777) != 0) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return err(fmt::format("{}: {}", folder.string(), error_text(ec)));
    }
    if (int error_number = target_.open(); error_number != 0)
      return err(fmt::format("{}: {}", folder.string(), errno_text(error_number)));
    return {};
  }

  Status file(const fs::path& folder, int folder_fd, const char* name) override {
    auto copied =
        copy_regular_file({folder_fd, folder, name}, {target_.fd(), target_.path(), name});
    if (!copied) return std::move(copied).take_error();
    if (after_file_) after_file_(target_.path() / name);
    progress_.add(*copied);
    progress_.report();
    return {};
  }

  Status unreadable(const fs::path& folder, const std::string& error) override {
    return err(fmt::format("{}: {}", folder.string(), error));
  }

 private:
  TargetFolder target_;
  MoveProgress& progress_;
  const AfterFile& after_file_;
};

class VerifyPass final : public SourcePass {
 public:
  explicit VerifyPass(const fs::path& to) : target_(to) {}

  // A target folder that cannot be opened is reported at its first file, as missing.
  Status enter(const fs::path& relative) override {
    target_.mirror(relative);
    (void)target_.open();
    return {};
  }

  Status file(const fs::path&, int folder_fd, const char* name) override {
    // One stat on each side: the source's size, the target's kind and size (links followed, as
    // a reader of the new root would see it).
    struct stat source_info {
    }, target_info{};
    if (::fstatat(folder_fd, name, &source_info, AT_SYMLINK_NOFOLLOW) != 0)
      return err(errno_text(errno));
    if (!target_.is_open() || ::fstatat(target_.fd(), name, &target_info, 0) != 0)
      return err(fmt::format("missing at target: {}", (target_.path() / name).string()));
    if (!S_ISREG(target_info.st_mode))
      return err(fmt::format("expected a file at target but found a directory: {}",
                             (target_.path() / name).string()));
    if (source_info.st_size != target_info.st_size)
      return err(fmt::format("size mismatch for {}: {} vs {}", (target_.path() / name).string(),
                             source_info.st_size, target_info.st_size));
    return {};
  }

  Status unreadable(const fs::path& folder, const std::string& error) override {
    return err(fmt::format("read {}: {}", folder.string(), error));
  }

 private:
  TargetFolder target_;
};

}  // namespace

void MoveProgress::report() {
  const std::uint64_t since_last = done_ > last_ ? done_ - last_ : 0;
  if (done_ != total_ && since_last < kProgressStep) return;
  last_ = done_;
  if (send_) send_(done_, total_);
}

std::uint64_t tree_size(const fs::path& folder) {
  SizePass pass;
  (void)walk_source(folder, pass);
  return pass.total;
}

Status copy_tree_with_progress(const fs::path& from, const fs::path& to, MoveProgress& progress,
                               const AfterFile& after_file) {
  CopyPass pass(to, progress, after_file);
  return walk_source(from, pass);
}

std::optional<std::string> verify_copy(const fs::path& from, const fs::path& to) {
  VerifyPass pass(to);
  if (auto verified = walk_source(from, pass); !verified) return verified.error();
  return std::nullopt;
}

}  // namespace vorda::data_dir
