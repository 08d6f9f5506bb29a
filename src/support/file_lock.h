#pragma once
// An exclusive lock on a file, held for as long as its owner lives: another holder asking for it
// is turned away at once, never made to wait. The lock belongs to the open file, not to the
// process, so a second open of the same file in this process is turned away too, and closing
// other descriptors of the file leaves it in place. The descriptor is closed on exec: a program
// that this process starts, or the process itself restarted, never keeps it.

#include <filesystem>
#include <optional>

#include "support/files.h"
#include "support/result.h"

namespace vorda::files {

class FileLock {
 public:
  // Creates `path` when it is missing (never through a link) and takes its lock. Nothing when
  // another holder has it; an error (errno_text) when the file cannot be opened or locked at all.
  static Result<std::optional<FileLock>> try_take(const std::filesystem::path& path);

  // Whether taking the lock made the file.
  bool made_file() const { return made_file_; }

 private:
  FileLock(UniqueFd fd, bool made_file) : fd_(std::move(fd)), made_file_(made_file) {}
  UniqueFd fd_;
  bool made_file_;
};

}  // namespace vorda::files
