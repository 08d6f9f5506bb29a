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

// The record's entries in the order a fresh listing meets them: as long as the listing agrees
// with the record, each folder and file is the next one; anything else has no record.
class RecordCursor {
 public:
  explicit RecordCursor(const SourceTree& tree) : tree_(tree) {}
  void enter(const fs::path& relative) {
    folder_ = nullptr;
    if (next_folder_ < tree_.folders.size() && tree_.folders[next_folder_].relative == relative) {
      folder_ = &tree_.folders[next_folder_++];
      next_file_ = 0;
    }
  }
  const SourceFile* file(std::string_view name) {
    if (!folder_ || next_file_ >= folder_->files.size()) return nullptr;
    const SourceFile& file = folder_->files[next_file_];
    if (file.name != name) return nullptr;
    ++next_file_;
    return file.mode != 0 ? &file : nullptr;
  }

 private:
  const SourceTree& tree_;
  const SourceFolder* folder_ = nullptr;
  std::size_t next_folder_ = 0, next_file_ = 0;
};

class VerifyPass final : public SourcePass {
 public:
  VerifyPass(const SourceTree& source, const fs::path& to) : record_(source), target_(to) {}

  // A target folder that cannot be opened is reported at its first file, as missing.
  Status enter(const fs::path& relative) override {
    record_.enter(relative);
    target_.mirror(relative);
    (void)target_.open();
    return {};
  }

  Status file(const fs::path&, int folder_fd, const char* name) override {
    // The source's size from the record where it holds the file, else from a stat; the target's
    // kind and size from a stat (links followed, as a reader of the new root would see it).
    std::uint64_t source_size = 0;
    if (const SourceFile* recorded = record_.file(name)) {
      source_size = recorded->size;
    } else {
      struct stat source_info {};
      if (::fstatat(folder_fd, name, &source_info, AT_SYMLINK_NOFOLLOW) != 0)
        return err(errno_text(errno));
      source_size = static_cast<std::uint64_t>(source_info.st_size);
    }
    struct stat target_info {};
    if (!target_.is_open() || ::fstatat(target_.fd(), name, &target_info, 0) != 0)
      return err(fmt::format("missing at target: {}", (target_.path() / name).string()));
    if (!S_ISREG(target_info.st_mode))
      return err(fmt::format("expected a file at target but found a directory: {}",
                             (target_.path() / name).string()));
    if (source_size != static_cast<std::uint64_t>(target_info.st_size))
      return err(fmt::format("size mismatch for {}: {} vs {}", (target_.path() / name).string(),
                             source_size, target_info.st_size));
    return {};
  }

  Status unreadable(const fs::path& folder, const std::string& error) override {
    return err(fmt::format("read {}: {}", folder.string(), error));
  }

 private:
  RecordCursor record_;
  TargetFolder target_;
};

// A plain mkdir in the usual case of a fresh folder; create_directories for missing parents, a
// folder already there and the error text.
Status make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("{}: {}", folder.string(), error_text(ec)));
  return {};
}

}  // namespace

void MoveProgress::report() {
  const std::uint64_t since_last = done_ > last_ ? done_ - last_ : 0;
  if (done_ != total_ && since_last < kProgressStep) return;
  last_ = done_;
  if (send_) send_(done_, total_);
}

Status copy_tree_with_progress(const SourceTree& source, const fs::path& to, MoveProgress& progress,
                               const AfterFile& after_file) {
  TargetFolder target(to);
  for (const SourceFolder& folder : source.folders) {
    if (auto made = make_folder(target.mirror(folder.relative)); !made) return made;
    if (int error_number = target.open(); error_number != 0)
      return err(fmt::format("{}: {}", target.path().string(), errno_text(error_number)));
    const fs::path from = below(source.root, folder.relative);
    if (!folder.error.empty()) return err(fmt::format("{}: {}", from.string(), folder.error));
    files::UniqueFd from_fd(::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!from_fd) return err(fmt::format("{}: {}", from.string(), errno_text(errno)));
    for (const SourceFile& file : folder.files) {
      const char* name = file.name.c_str();
      auto copied = copy_regular_file({from_fd.get(), from, name},
                                      {target.fd(), target.path(), name}, file.mode);
      if (!copied) return std::move(copied).take_error();
      if (after_file) after_file(target.path() / name);
      progress.add(*copied);
      progress.report();
    }
  }
  return {};
}

std::optional<std::string> verify_copy(const SourceTree& source, const fs::path& to) {
  VerifyPass pass(source, to);
  if (auto verified = walk_source(source.root, pass); !verified) return verified.error();
  return std::nullopt;
}

}  // namespace vorda::data_dir
