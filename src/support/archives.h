#pragma once
// The one reader of tar and zip archives, and the one rule for what an archive may put on disk.
// Every function blocks: call them from the blocking pool or another thread off the main one.
//
// The policy, for every caller alike:
// - Names. An entry's name is taken lexically: "." steps and empty steps drop out and a ".."
//   step takes back the step before it. A name that is absolute, or whose ".." steps reach above
//   the destination, lies outside; so does an entry without a name (the destination itself, as a
//   folder such as "./", is passed over without a word). What is written is the plain name below
//   the destination, and no folder on the way may be a symbolic link, whether the archive or
//   someone else put it there, so nothing is written through a link.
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
//   Entries already unpacked when a later one fails stay where they are.
// A caller chooses what happens to an entry that the policy does not keep: skipped (and
// reported) with the rest unpacked, or the whole archive refused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // A place the caller keeps for itself even inside the destination (true: the entry is not
  // kept); asked with the path an entry or a hard link's target would have.
  std::function<bool(const std::filesystem::path&)> reserved;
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

// An entry as a walk over the headers reports it: only entries the policy keeps by their names
// and kinds (links and a destination on disk are not looked at), with the plain name.
enum class Kind { file, folder, symlink, hard_link };
struct Entry {
  std::string name;
  Kind kind;
  std::uint64_t size;  // as the header gives it
};
// Reads the headers only, under the same name rule, kinds and caps (the sizes the headers
// declare count against the byte cap). `visit` answers false to stop early. Nothing: the whole
// archive (or all `visit` wanted) was read.
std::optional<Failure> walk(const std::filesystem::path& archive, const Policy& policy,
                            const std::function<bool(const Entry&)>& visit);

}  // namespace vorda::archives
