#pragma once
// Archives written by tests, and one table of hostile ones that every reader of archives runs:
// the extractor itself, region extraction, the updater's install and the routing listing.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/archives.h"

namespace vorda::testkit {

struct ArchiveEntry {
  enum Kind { file, folder, symlink, hardlink, fifo, char_device, block_device };
  std::string name;
  Kind kind = file;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
  dev_t rdev = 0;  // of a device
};

// The archive's bytes in `container` (a zip carries only files, folders and symbolic links).
std::string archive_bytes(archives::Container container, const std::vector<ArchiveEntry>& entries);
void write_archive(const std::filesystem::path& path, archives::Container container,
                   const std::vector<ArchiveEntry>& entries);

// Low enough that the table's bomb and crowd stay small.
inline constexpr archives::Caps kHostileCaps{64, 256 << 10};

// "{outside}" in names, targets and `absent` stands for a folder beside the destination, which
// holds a file "secret".
struct HostileCase {
  std::string label;
  std::vector<ArchiveEntry> entries;
  bool tar_only;
  // Part of the failure's text when the archive is refused; nullptr: the entries are kept, tamed.
  const char* failure;
  bool fails_even_skipping;            // past a cap
  std::vector<std::string> absent;     // below the destination (or outside): nothing there
  std::vector<std::string> not_links;  // below the destination: no symbolic link there
  std::vector<std::pair<std::string, unsigned>> modes;  // permission bits under umask 022
};
const std::vector<HostileCase>& hostile_cases();

// Two plain graph tiles that every case's archive holds around its own entries.
inline constexpr const char* kFirstTile = "0/first.gph";
inline constexpr const char* kLastTile = "0/last.gph";

// The case's archive entries, with "{outside}" filled in.
std::vector<ArchiveEntry> hostile_entries(const HostileCase& c,
                                          const std::filesystem::path& outside);

// What the case must leave in `dest` and `outside`; `unpacked` when the archive was unpacked
// (skipping or taming), so the plain tiles and the modes are there.
void expect_hostile_case_left(const HostileCase& c, const std::filesystem::path& dest,
                              const std::filesystem::path& outside, bool unpacked);

// umask 022 while it lives, so the expected modes hold.
class ScopedUmask022 {
 public:
  ScopedUmask022();
  ~ScopedUmask022();
  ScopedUmask022(const ScopedUmask022&) = delete;
  ScopedUmask022& operator=(const ScopedUmask022&) = delete;

 private:
  mode_t saved_;
};

}  // namespace vorda::testkit
