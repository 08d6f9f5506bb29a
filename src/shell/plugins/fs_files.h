#pragma once
// The file work behind the file-system plugin, on paths that the scope has already allowed:
// opening only regular files (a FIFO would hold a thread forever), writing and removing beneath
// the folder the path was judged inside, reading a text file a line at a time.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/resources.h"
#include "support/beneath.h"
#include "support/files.h"
#include "support/result.h"

namespace vorda::shell::plugins {

// open(2) of a path whose links are resolved, refusing a link in its place and anything but a
// regular file ("not a regular file: {}"). `flags` as for open(2); O_NOFOLLOW is added.
Result<files::UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode);
// The same at a place found beneath the path's folder; `shown` is the path for the texts.
Result<files::UniqueFd> open_regular_at(const beneath::Place& at,
                                        const std::filesystem::path& shown, int flags, mode_t mode);

// The whole content of a regular file.
Result<std::string> read_regular(const std::filesystem::path& path);

// Where a writer of the plugin acts on `path`, which the scope allowed with its links resolved
// inside `root` (the folder it was judged inside): walked beneath `root` with no link allowed on
// the way, as none was there when it was judged. With `parents`, missing folders on the way are
// made with `folder_mode`. The root itself is taken as its name in the folder above it. Errors
// read "failed to {what} {path}: {cause}".
Result<beneath::Place> place_in_scope(const std::filesystem::path& root,
                                      const std::filesystem::path& path, const char* what,
                                      bool parents = false, mode_t folder_mode = 0777);

// mkdir(2) at the place of `path`: with `parents` (the place made with them) an existing folder
// is no error.
Status make_folder(const beneath::Place& at, const std::filesystem::path& shown, bool parents,
                   mode_t mode);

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
