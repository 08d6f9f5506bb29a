/*
 * Builds a Landlock rule set with raw system calls and puts it in force on the calling thread. The
 * number from abi_version() goes to the constructor, which picks the rights to handle;
 * allow_reading() then adds one exception for each path, and restrict_self() comes last. A failure
 * in the constructor is kept in error_ until ok() reports it, which both later steps ask first.
 */
#include "routing/engine_host/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorda::engine_host::landlock {

namespace {

// The rights of later ABI versions than the build's kernel headers may know; their values are
// the kernel's and never change.
constexpr std::uint64_t kTruncate = 1ULL << 14;     // ABI 3
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;    // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Handling a right refuses it wherever no rule grants it. Execution is among these and
// allow_reading() never grants it, so it is refused even below the readable folders.
constexpr std::uint64_t kFilesAbi1 =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;

// The kernel's struct landlock_ruleset_attr as of ABI 6. An older kernel takes it whole as long
// as the members it does not know are zero.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// The steps add up: ABI 3 gets the first set, REFER and truncation, while the network and scope
// members stay zero.
RulesetAttr handled_by(int abi) {
  RulesetAttr attr{kFilesAbi1, 0, 0};
  if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) attr.handled_access_fs |= kTruncate;
  if (abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi >= 5) attr.handled_access_fs |= kIoctlDevice;
  if (abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  return attr;
}

int create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

std::string failure(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

int abi_version() {
  // With this flag the call creates nothing and returns the version number; the -1 of a kernel
  // without Landlock becomes 0.
  const int version = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return version > 0 ? version : 0;
}

Ruleset::Ruleset(int abi) {
  const RulesetAttr attr = handled_by(abi);
  fd_ = create_ruleset(&attr, sizeof attr, 0);
  // Saved at once, because a constructor returns nothing and later calls may overwrite errno.
  if (fd_ < 0) error_ = errno;
}

Ruleset::~Ruleset() {
  if (fd_ >= 0) ::close(fd_);
}

bool Ruleset::ok(std::string& error) const {
  if (fd_ >= 0) return true;
  error = failure("the kernel refused the Landlock rule set", error_);
  return false;
}

bool Ruleset::allow_reading(const std::string& path, std::string& error) {
  if (!ok(error)) return false;
  // O_PATH gives a descriptor that only names the place, which is enough for a rule and needs no
  // read permission on the file itself.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    error = failure(("cannot open " + path).c_str(), errno);
    return false;
  }
  struct stat st {};
  // Folder rights on a file are refused by the kernel.
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  landlock_path_beneath_attr rule{};
  // A folder gets both rights, a single file only the first. If fstat fails, the path is treated
  // as a file.
  rule.allowed_access =
      LANDLOCK_ACCESS_FS_READ_FILE | (folder ? std::uint64_t{LANDLOCK_ACCESS_FS_READ_DIR} : 0);
  rule.parent_fd = fd;
  const long added = ::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  // Kept before close(), which may change errno.
  const int why = errno;
  ::close(fd);
  if (added != 0) {
    error = failure(("the kernel refused the Landlock rule for " + path).c_str(), why);
    return false;
  }
  return true;
}

bool Ruleset::restrict_self(std::string& error) {
  if (!ok(error)) return false;
  // This cannot be undone: the restriction outlives fd_, which the destructor closes.
  if (::syscall(SYS_landlock_restrict_self, fd_, 0) != 0) {
    error = failure("the kernel refused to confine the process with Landlock", errno);
    return false;
  }
  return true;
}

}  // namespace vorda::engine_host::landlock
