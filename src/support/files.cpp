/*
 * Owns descriptors and builds whole-file reads, atomic replacement and tree walks on them. A
 * replacement runs from `replace_file` through `replace_file_at` to TempFile: create under a
 * random name, write, sync if asked, close, rename. Each step returns early on failure, and
 * TempFile's destructor then removes the temporary file. TempFile's name is the state that
 * matters: while it is set the file is still to be cleaned up, and a commit or a move empties it.
 */
#include "support/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace vorda::files {

namespace fs = std::filesystem;

// The pointer becomes a std::string in the return statement, so the text is copied before the
// local buffer goes.
std::string errno_text(int error_number) {
  std::array<char, 256> buffer{};
  // The GNU form: it answers a pointer to the text, which may or may not be the buffer.
  return ::strerror_r(error_number, buffer.data(), buffer.size());
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // On a self-move the close would come first and the object would then keep the number of a
  // closed descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

Status UniqueFd::close() {
  // Ownership is given up before the close, so even a failed close is not repeated by the
  // destructor; by then the number could belong to a file another thread has opened.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return err(errno_text(errno));
  return {};
}

Result<UniqueFd> open_fd(const fs::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Status write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    // After a short write the rest follows: if 4 of 10 bytes were taken, the next call gets the
    // last 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<std::string>> read_file_if_present(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as absent. A file that exists but may not be opened is an error, not
  // nothing.
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return err(errno_text(errno));
  UniqueFd owned(fd);
  std::string content;
  std::array<char, 1 << 16> buffer{};
  // Reads up to the end instead of trusting a size from stat, so files that grow meanwhile or
  // report size 0, as many under /proc do, come out whole.
  for (;;) {
    ssize_t n = ::read(owned.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    if (n == 0) return std::optional(std::move(content));
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

Result<std::string> read_file(const fs::path& path) {
  auto content = read_file_if_present(path);
  if (!content) return std::move(content).take_error();
  if (!*content) return err(errno_text(ENOENT));
  return std::move(**content);
}

namespace {

// The copy shares the open file with the original, flock included: the lock lasts until the last
// copy is closed or one of them unlocks it. On failure the result is invalid and errno tells why.
UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

Result<TempFile> TempFile::create(const fs::path& base, mode_t mode) {
  const fs::path folder = base.has_parent_path() ? base.parent_path() : fs::path(".");
  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return err(errno_text(errno));
  auto made = create_in(folder_fd.get(), base.filename().string(), mode);
  // `create_in` knows only a descriptor, so the path is filled in here. For base "out/a.json" and
  // the random number 0xbeef it is "out/a.json.0000beef".
  if (made) made->path_ = folder / made->name_;
  return made;
}

Result<TempFile> TempFile::create_in(int folder_fd, std::string_view base_name, mode_t mode) {
  UniqueFd folder = duplicate(folder_fd);
  if (!folder) return err(errno_text(errno));
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::string name = fmt::format("{}.{:08x}", base_name, random());
    UniqueFd fd(::openat(folder.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      // O_EXCL turns a name already taken into EEXIST, which calls for another random one. Any
      // other error ends the search at once, as does a taken name on attempt 16, the seventeenth.
      if (errno != EEXIST || attempt == 16) return err(errno_text(errno));
      continue;
    }
    // On a descriptor of its own, so that closing the file to check it keeps the lock. A sweep
    // holds the lock only while it removes a leftover; one that took this file before the lock
    // leaves it unlinked, and another name is taken. A file system without flock leaves the file
    // unlocked, and a sweep that cannot lock it leaves it alone.
    UniqueFd lock = duplicate(fd.get());
    if (!lock) return err(errno_text(errno));
    struct stat info {};
    if (::flock(lock.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &info) == 0 && info.st_nlink == 0)
      continue;
    return TempFile(std::move(folder), std::move(name), {}, std::move(fd), std::move(lock));
  }
}

// A plain move leaves a string in an unspecified state, while the destructor relies on an empty
// name to know that it has nothing to remove; hence the exchange.
TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::exchange(other.name_, {})),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)) {}

TempFile::~TempFile() {
  (void)fd_.close();
  // The name is empty after a commit, when the file belongs to its target. `folder_` is still open
  // here, since members are destroyed after this body.
  if (!name_.empty()) ::unlinkat(folder_.get(), name_.c_str(), 0);
  (void)lock_.close();  // only once the file is gone, so that no sweep finds it unlocked
}

Result<UniqueFd> TempFile::open_for_reading() const {
  UniqueFd fd(::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return err(errno_text(errno));
  return fd;
}

Status TempFile::renamed(int target_folder, const char* target) {
  // Some file systems report a failed write only at close, so the close comes before the rename:
  // on an error the target is still untouched.
  if (fd_)
    if (auto s = fd_.close(); !s) return s;
  if (::renameat(folder_.get(), name_.c_str(), target_folder, target) != 0)
    return err(errno_text(errno));
  // Past this point the destructor must not unlink: the old name is free, and another writer could
  // take it. When the rename fails the name stays, and the destructor cleans up.
  name_.clear();
  (void)lock_.close();
  return {};
}

// AT_FDCWD resolves a relative target against the working directory. A target on another file
// system fails, as a rename cannot cross over.
Status TempFile::commit(const fs::path& target) { return renamed(AT_FDCWD, target.c_str()); }

Status TempFile::commit_at(int folder_fd, const std::string& name) {
  return renamed(folder_fd, name.c_str());
}

// The writer only borrows the descriptor and must leave it open, because the sync and the close
// below still use it. An error from either of those is reported as ReplaceStep::write. If `name`
// is a link, the rename replaces the link itself, not the file it points to.
std::optional<ReplaceFailure> replace_file_at(int folder_fd, const std::string& name,
                                              const ReplaceOptions& options,
                                              const ContentWriter& write) {
  const std::string base = options.temp_base.empty() ? name + ".tmp" : options.temp_base;
  auto temp = TempFile::create_in(folder_fd, base, options.mode);
  if (!temp) return ReplaceFailure{ReplaceStep::create, temp.error()};
  if (auto s = write(temp->fd()); !s) return ReplaceFailure{ReplaceStep::write, s.error()};
  if (options.durability == Durability::fsync && ::fsync(temp->fd()) != 0)
    return ReplaceFailure{ReplaceStep::write, errno_text(errno)};
  if (auto s = temp->close(); !s) return ReplaceFailure{ReplaceStep::write, s.error()};
  if (auto s = temp->commit_at(folder_fd, name); !s)
    return ReplaceFailure{ReplaceStep::rename, s.error()};
  return std::nullopt;
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, const ReplaceOptions& options,
                                           const ContentWriter& write) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The folder is looked up once; the temporary file and the rename then both go through this
  // descriptor, so they stay in one folder even if its path is renamed meanwhile.
  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return ReplaceFailure{ReplaceStep::create, errno_text(errno)};
  return replace_file_at(folder_fd.get(), path.filename().string(), options, write);
}

std::optional<ReplaceFailure> replace_file(const fs::path& path, std::string_view content,
                                           const ReplaceOptions& options) {
  // The lambda holds a view, not a copy. That suffices because the writer runs before this call
  // returns.
  return replace_file(path, options, [content](int fd) { return write_all(fd, content); });
}

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

Status walk_tree(const fs::path& folder, OnError on_error, const Visit& visit) {
  auto failed = [on_error](const std::error_code& ec) -> bool {
    return ec && on_error == OnError::fail;
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (failed(ec)) return err(ec.message());
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A reference into the iterator, valid until the next increment; the recursion below uses an
    // iterator of its own.
    const fs::path& entry = it->path();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (on_error == OnError::fail) return err(errno_text(errno));
      continue;
    }
    visit(entry, info);
    // `info` was read before the visit, so a folder that `visit` removes is still entered: under
    // skip that is an empty walk, under fail an error. lstat describes a link as a link, so links
    // to folders are not entered.
    if (S_ISDIR(info.st_mode))
      if (auto s = walk_tree(entry, on_error, visit); !s) return s;
  }
  // A failed increment also moves the iterator to the end, so the loop can finish with an error
  // pending. Under skip, the entries of this folder not yet read are left out and the parent's
  // walk goes on.
  if (failed(ec)) return err(ec.message());
  return {};
}

}  // namespace vorda::files
