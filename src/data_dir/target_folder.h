#pragma once
// The folder of a move's target that mirrors the source folder being copied or verified, open
// for the *at calls on its files (O_PATH: it is only ever a starting point for names).

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "data_dir/source_walk.h"
#include "support/files.h"

namespace vorda::data_dir {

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

}  // namespace vorda::data_dir
