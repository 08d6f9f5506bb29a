#pragma once
// The cheap way to know that a kept file is still the one its name leads to: inotify watches on
// the root, each folder on the way and the file itself, placed through descriptors on the very
// inodes walked, and checked after placing. Every change that could make the name lead elsewhere
// or change what the file answers (an entry of a folder on the way renamed, created or removed,
// the file written, cut, renamed, linked or deleted, a mode changed) queues an event before the
// call that made it returns; so while the queue is empty, nothing has changed. Any event at all
// counts: the watch is then given up and its files are opened afresh.
//
// Only on file systems whose every change passes through this kernel, and with one file system
// from the root to the file: a network or user-space file system changed from elsewhere queues
// nothing, and its files are checked by a stat of their name at every request instead. A mount
// made later over a folder on the way queues nothing either; mounting takes privileges that
// neither the page nor the files it reads have.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "support/files.h"

namespace vorda::startup {

class KeptFileWatch {
 public:
  // Nothing when the system gives no inotify instance (none left, or none at all).
  static std::shared_ptr<KeptFileWatch> create();

  // Watches the way from `root_fd` along `spelled` (a text walked beneath it with no link on the
  // way, as paths::beneath_spelling gives it) to the open regular file `file_fd`. The file's
  // status from after the watches were in place, or nothing when the way cannot be watched (a
  // step moved meanwhile, another file system, no watch left).
  std::optional<struct stat> watch(int root_fd, const std::string& spelled, int file_fd) const;

  // True while no change has been queued since the first watch.
  bool quiet() const;

 private:
  explicit KeptFileWatch(files::UniqueFd fd) : fd_(std::move(fd)) {}
  const files::UniqueFd fd_;
};

}  // namespace vorda::startup
