#pragma once
// The file work behind the file-system plugin, on paths that the scope has already allowed:
// opening only regular files (a FIFO would hold a thread forever), removing a tree without
// following a link, reading a text file a line at a time.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/resources.h"
#include "support/files.h"
#include "support/result.h"

namespace vorda::shell::plugins {

// open(2) of a path whose links are resolved, refusing a link in its place and anything but a
// regular file ("not a regular file: {}"). `flags` as for open(2); O_NOFOLLOW is added.
Result<files::UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode);

// The whole content of a regular file.
Result<std::string> read_regular(const std::filesystem::path& path);

// Removes `path`: a link as itself, a file, or a folder with everything below it; no link is
// followed on the way down.
Status remove_tree(const std::filesystem::path& path);

// mkdir(2) of `path`, and with `parents` of every missing folder above it too.
Status make_folders(const std::filesystem::path& path, bool parents, mode_t mode);

// An open file of a page.
class OpenFile : public Resource {
 public:
  explicit OpenFile(files::UniqueFd fd) : fd_(std::move(fd)) {}
  Status write(std::string_view data);

 private:
  std::mutex mutex_;
  files::UniqueFd fd_;
};

// A text file read one line at a time ("\n" or "\r\n" ends a line).
class LineReader : public Resource {
 public:
  explicit LineReader(files::UniqueFd fd) : fd_(std::move(fd)) {}
  // The next line without its end, or none after the last one.
  Result<std::optional<std::string>> next();

 private:
  std::mutex mutex_;
  files::UniqueFd fd_;
  std::string buffer_;
  bool at_end_ = false;
};

}  // namespace vorda::shell::plugins
