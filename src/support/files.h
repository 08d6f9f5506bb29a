#pragma once
// The file plumbing every module shares: an owned descriptor, the operating system's error text,
// reading a whole file, replacing a file without a window in which it is half written, and one
// walk over a folder tree. All of it blocks; none of it keeps state between calls, so any
// thread may call it.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vorda::files {

// The operating system's description of an errno value ("No such file or directory"). Safe on
// pool threads, unlike strerror.
std::string errno_text(int error_number);

// A file descriptor that is closed when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it (for a library that takes it over).
  int release() noexcept;
  // Closes now and reports what close() reports; an interrupted close counts as done, as the
  // descriptor is gone either way on Linux.
  Status close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the error is errno_text.
Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Writes all of `data`, retrying short and interrupted writes; the error is errno_text.
Status write_all(int fd, std::span<const char> data);

// The whole content of a file; the error is errno_text.
Result<std::string> read_file(const std::filesystem::path& path);
// As read_file, but a file that does not exist is no error: nothing.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// A file written under a fresh temporary name, which no other writer picks, that takes its
// target's place only through commit(): until then the target keeps its old content, and a
// temporary file that never gets there is removed when its owner goes.
class TempFile {
 public:
  // The name is `base` with a random suffix; the error is errno_text.
  static Result<TempFile> create(const std::filesystem::path& base, mode_t mode = 0666);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor and reports what close() reports (the file stays until the owner goes).
  Status close() { return fd_.close(); }
  // Closes the file if still open and renames it over `target`; the error is errno_text.
  Status commit(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;  // empty once committed or moved from
  UniqueFd fd_;
};

// Replacing a file: the new content goes to a fresh temporary name beside it, then a rename puts
// it in place, so a reader sees the old file or the new one and a failure leaves the old one.
enum class Durability {
  none,   // the rename may reach the disk before the content after a power loss
  fsync,  // the content is on the disk before it replaces the old file
};
enum class ReplaceStep { create, write, rename };
struct ReplaceFailure {
  ReplaceStep step;  // where it failed; callers word their own texts by it
  std::string text;  // errno_text, or the writer's own error
};
struct ReplaceOptions {
  Durability durability = Durability::fsync;
  mode_t mode = 0666;  // before the umask
  // The temporary name is this base with a random suffix; empty: the target's name + ".tmp".
  std::filesystem::path temp_base;
};
// Fills the temporary file; its error ends the replace at ReplaceStep::write.
using ContentWriter = std::function<Status(int fd)>;

// The temporary file is gone after every outcome. Nothing: the file was replaced.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           const ReplaceOptions& options,
                                           const ContentWriter& write);
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view content, const ReplaceOptions& options);

// The entries of one folder, as the file system lists them: those read before the first error,
// none when the folder cannot be opened. Listings that show what is there use it; a partial
// answer beats none.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

// One walk over the tree below a folder, depth first. Links are reported as themselves and never
// followed; a folder is reported before its content.
enum class OnError {
  skip,  // an entry or folder that cannot be read is left out; the walk goes on
  fail,  // the first error ends the walk with its text
};
using Visit = std::function<void(const std::filesystem::path& entry, const struct stat& info)>;
// A `folder` that cannot be opened is an error under OnError::fail, an empty walk under skip.
Status walk_tree(const std::filesystem::path& folder, OnError on_error, const Visit& visit);

}  // namespace vorda::files
