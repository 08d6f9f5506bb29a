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
// temporary file that never gets there is removed when its owner goes. The owner holds an
// exclusive flock on it throughout, by which a sweep of leftovers (support/staging.h) tells a
// live writer's file from one a killed process left.
class TempFile {
 public:
  // The name is `base` with a random suffix; the error is errno_text.
  static Result<TempFile> create(const std::filesystem::path& base, mode_t mode = 0666);
  // The same inside the open folder `folder_fd` (kept open by the file), `base_name` one
  // component: the file is made there whatever happens to the folder's path meanwhile.
  static Result<TempFile> create_in(int folder_fd, std::string_view base_name, mode_t mode = 0666);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  // The file's path, for a file made by create(); empty for one made by create_in().
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor and reports what close() reports (the file stays until the owner goes).
  Status close() { return fd_.close(); }
  // A new descriptor of the file for reading it whole, after close(); the error is errno_text.
  Result<UniqueFd> open_for_reading() const;
  // Closes the file if still open and renames it over `target`, or over `name` in the open
  // folder `folder_fd`; the error is errno_text.
  Status commit(const std::filesystem::path& target);
  Status commit_at(int folder_fd, const std::string& name);

 private:
  TempFile(UniqueFd folder, std::string name, std::filesystem::path path, UniqueFd fd,
           UniqueFd lock)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        lock_(std::move(lock)) {}
  Status renamed(int target_folder, const char* target);
  UniqueFd folder_;
  std::string name_;  // empty once committed or moved from
  std::filesystem::path path_;
  UniqueFd fd_;
  UniqueFd lock_;  // holds the flock until the file is in place or gone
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
  // The temporary name, in the target's folder, is this base with a random suffix; empty: the
  // target's name + ".tmp".
  std::string temp_base;
};
// Fills the temporary file; its error ends the replace at ReplaceStep::write.
using ContentWriter = std::function<Status(int fd)>;

// The temporary file is gone after every outcome. Nothing: the file was replaced.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           const ReplaceOptions& options,
                                           const ContentWriter& write);
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view content, const ReplaceOptions& options);
// The same for `name` in the open folder `folder_fd`: the temporary file, the rename and the
// replaced file all lie in that very folder.
std::optional<ReplaceFailure> replace_file_at(int folder_fd, const std::string& name,
                                              const ReplaceOptions& options,
                                              const ContentWriter& write);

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
