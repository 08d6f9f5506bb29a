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

class VerifyPass final : public SourcePass {
 public:
  explicit VerifyPass(const fs::path& to) : target_(to) {}

  // A target folder that cannot be opened is reported at its first file, as missing.
  Status enter(const fs::path& relative) override {
    target_.mirror(relative);
    (void)target_.open();
    return {};
  }

  Status file(int folder_fd, const char* name) override {
    // The source as it is now, not as the listing found it: a file written to after it was
    // copied must not pass, since the source is removed once the copy is verified.
    struct stat source_info {};
    if (::fstatat(folder_fd, name, &source_info, AT_SYMLINK_NOFOLLOW) != 0)
      return err(errno_text(errno));
    const auto source_size = static_cast<std::uint64_t>(source_info.st_size);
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
  TargetFolder target_;
};

}  // namespace

std::optional<std::string> verify_copy(const fs::path& from, const fs::path& to) {
  VerifyPass pass(to);
  if (auto verified = walk_source(from, pass); !verified) return verified.error();
  return std::nullopt;
}

}  // namespace vorda::data_dir
