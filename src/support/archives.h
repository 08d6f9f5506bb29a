#pragma once
// The one reader of tar and zip archives, and the one rule for what an archive may put on disk.
// Every function blocks: call them from the blocking pool or another thread off the main one.
//
// The policy, for every caller alike:
// - Names. An entry's name is taken lexically: "." steps and empty steps drop out and a ".."
//   step takes back the step before it. A name that is absolute, or whose ".." steps reach above
//   the destination, lies outside; so does an entry without a name (the destination itself, as a
//   folder such as "./", is passed over without a word). What is written is the plain name below
//   the destination, walked by the kernel beneath a descriptor of the destination, and no folder
//   on the way may be a symbolic link, whether the archive or someone else put it there (an entry
//   whose way leads through one is not kept): nothing is written through a link, not even one
//   swapped in while the archive is unpacked.
// - Kinds. Regular files and folders are kept. Symbolic links are kept only when the caller asks
//   and their target is relative without any ".." step (so a chain of links can only lead further
//   down, never out). Hard links are kept only when the caller asks, and only to a regular file
//   already inside the destination (one of the archive's own, never a device, FIFO or a file
//   reached through a link). FIFOs, sockets and devices are never kept.
// - Modes. Only the permission bits are kept, never setuid, setgid or sticky; the process umask
//   applies on top.
// - Caps. At most `Caps::entries` entries and `Caps::unpacked_bytes` bytes unpacked in all (a
//   file's length counts, holes of a sparse file included); past either the whole archive fails.
// - Files. A regular file is written under a temporary name beside its place and renamed over it
//   once complete, so a failure never leaves a half-written file in the place of a good one.
//   Entries already unpacked when a later one fails stay where they are. The temporary names are
//   support/staging.h's: an extraction first sweeps away those a killed one left below its
//   destination.
// - Zip archives are read by their central directory, as zip readers do: a file cut short (a
//   broken download) is no zip, however many entries its start holds.
// A caller chooses what happens to an entry that the policy does not keep: skipped (and
// reported) with the rest unpacked, or the whole archive refused.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/beneath.h"
#include "support/result.h"

namespace vorda::archives {

enum class Container {
  tar,       // plain tar (ustar with GNU and PAX extensions); a compressed one is no tar
  gzip_tar,  // tar, gzip-compressed or plain
  zip,
};

struct Caps {
  std::uint64_t entries;
  std::uint64_t unpacked_bytes;
};
// Far above any real region package.
inline constexpr Caps kRegionCaps{1'000'000, 64ull << 30};

// The text of an archive that unpacks to more than `unpacked_bytes` ("... more than 64 GiB"), for
// every reader that counts what it unpacks.
std::string past_byte_cap_text(std::uint64_t unpacked_bytes);

enum class Unwanted {
  skip,    // reported through `Policy::on_skip`; the rest is unpacked
  refuse,  // the whole archive fails at the first one
};

struct Policy {
  Container container = Container::tar;
  Caps caps = kRegionCaps;
  bool keep_symlinks = false;
  bool keep_hard_links = false;
  Unwanted unwanted = Unwanted::refuse;
  // A name the caller keeps for itself even inside the destination (true: the entry is not kept);
  // asked with the open folder and the name of each entry, each folder made on its way and each
  // hard link's target.
  beneath::Guard reserved;
  // Why a skipped entry was skipped, its name escaped for a log line ("the FIFO \"p\"").
  std::function<void(const std::string& why)> on_skip;
};

// Where an extraction failed; callers word their own texts by it.
enum class Step {
  open,         // the archive file could not be opened (the destination is untouched)
  destination,  // the destination folder could not be made
  unpack,       // the archive is damaged, of another format, refused, past a cap, or a write failed
};
struct Failure {
  Step step;
  // The system's or reader's text, "it holds {why}" for a refused entry, or a cap's text:
  // "the archive holds more than {} entries", "the archive unpacks to more than {}".
  std::string text;
};

// Unpacks `archive` below `dest`, made with its missing parents if needed. Nothing: done.
std::optional<Failure> extract(const std::filesystem::path& archive,
                               const std::filesystem::path& dest, const Policy& policy);
// The same from an archive open for reading into the open folder `dest_fd` (an O_PATH descriptor
// will do), which the caller has made and opened inside its own root.
std::optional<Failure> extract(int archive_fd, int dest_fd, const Policy& policy);

// An entry as the headers give it: only entries the policy keeps by their names and kinds (links
// and a destination on disk are not looked at), with the plain name.
enum class Kind { file, folder, symlink, hard_link };
struct Entry {
  std::string name;
  Kind kind;
  std::uint64_t size;       // as the header gives it
  std::string link_target;  // a symbolic link's target as written, a hard link's plain target
  mode_t permissions = 0;   // the permission bits alone
  std::optional<timespec> modified;
  bool encrypted = false;  // its data (or its metadata) cannot be read without a key
};
// Reads the headers only, under the same name rule, kinds and caps (the sizes the headers
// declare count against the byte cap). `visit` answers false to stop early. Nothing: the whole
// archive (or all `visit` wanted) was read.
std::optional<Failure> walk(const std::filesystem::path& archive, const Policy& policy,
                            const std::function<bool(const Entry&)>& visit);

// One pass over an archive's entries under a policy, for a caller that takes the data of the
// entries it wants itself (the database zip takes one file of it). Errors are the reader's texts
// and the caps' texts, as Failure::text gives them.
class Reader {
 public:
  // Reads `archive_fd`, which stays the caller's and open while the reader lives.
  static Result<Reader> open(int archive_fd, Policy policy);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The next entry the policy keeps; an entry it does not keep is skipped (and reported) or
  // refused, as the policy says. Nothing at the end. The data of an entry that is not copied
  // counts against the byte cap by the size its header declares.
  Result<std::optional<Entry>> next();
  // The data of the entry `next` gave last, written into `fd` at its offsets (holes stay holes,
  // the file is extended to the declared size), counted against the byte cap; its length.
  Result<std::uint64_t> copy_data(int fd);

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorda::archives
