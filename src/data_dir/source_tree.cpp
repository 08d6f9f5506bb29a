/*
 * Lists a folder tree by handing the walk a pass that records what it meets. Each folder entered
 * is appended to the tree, and files and read errors then go to the last folder appended, so the
 * walk must enter a folder before it reports on its content.
 */
#include "data_dir/source_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "data_dir/source_walk.h"

namespace vorda::data_dir {
namespace {

class ListPass final : public SourcePass {
 public:
  explicit ListPass(SourceTree& tree) : tree_(tree) {}

  Status enter(const fs::path& relative) override {
    tree_.folders.push_back({relative, {}, {}});
    return {};
  }

  Status file(int folder_fd, const char* name) override {
    struct stat info {};
    SourceFile file{name};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(info.st_mode)) return {};  // no longer a file since the listing
      file.size = static_cast<std::uint64_t>(info.st_size);
      file.mode = info.st_mode;
      tree_.total_size += file.size;
    } else if (errno == ENOENT) {
      return {};  // gone since the listing: nothing to copy
    }
    // A file whose stat failed for another reason stays listed, outside the total, so the copy
    // still tries it instead of leaving it out silently.
    tree_.folders.back().files.push_back(std::move(file));
    return {};
  }

  // The error is stored and the walk goes on; the copy fails on it later.
  Status unreadable(const fs::path&, const std::string& error) override {
    tree_.folders.back().error = error;
    return {};
  }

 private:
  SourceTree& tree_;
};

}  // namespace

SourceTree list_source(const fs::path& root) {
  SourceTree tree{root, {}, 0};
  ListPass pass(tree);
  (void)walk_source(root, pass);
  return tree;
}

}  // namespace vorda::data_dir
