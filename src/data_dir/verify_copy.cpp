#include "data_dir/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "data_dir/source_walk.h"
#include "data_dir/target_folder.h"
#include "support/files.h"

namespace vorda::data_dir {
namespace {

using files::errno_text;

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

  Status file(int folder_fd, const char* name) override {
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

}  // namespace

std::optional<std::string> verify_copy(const SourceTree& source, const fs::path& to) {
  VerifyPass pass(source, to);
  if (auto verified = walk_source(source.root, pass); !verified) return verified.error();
  return std::nullopt;
}

}  // namespace vorda::data_dir
