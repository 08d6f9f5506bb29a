/*
 * Builds archives in memory with libarchive and supplies a table of hostile ones, together with
 * the check of what unpacking them may leave on disk. A case passes through hostile_entries, which
 * puts in the real outside folder, then through archive_bytes or write_archive, and after
 * unpacking through expect_hostile_case_left. Both ends must be given the same outside folder, and
 * that folder must hold a file `secret` with the text "secret" beforehand.
 */
#include "testkit/archive_cases.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

#include "testkit/files.h"

namespace vorda::testkit {

namespace fs = std::filesystem;

namespace {

void set_format(archive* a, archives::Container container) {
  switch (container) {
    case archives::Container::gzip_tar:
      // A gzip tar is the plain tar with a filter in front, so this case goes on into the next.
      archive_write_add_filter_gzip(a);
      [[fallthrough]];
    case archives::Container::tar:
      archive_write_set_format_pax_restricted(a);
      break;
    case archives::Container::zip:
      archive_write_set_format_zip(a);
      break;
  }
}

unsigned filetype(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::folder:
      return AE_IFDIR;
    case ArchiveEntry::symlink:
      return AE_IFLNK;
    case ArchiveEntry::fifo:
      return AE_IFIFO;
    case ArchiveEntry::char_device:
      return AE_IFCHR;
    case ArchiveEntry::block_device:
      return AE_IFBLK;
    // A hard link has no file type of its own; archive_bytes marks it by setting its link target.
    case ArchiveEntry::file:
    case ArchiveEntry::hardlink:
      break;
  }
  return AE_IFREG;
}

std::string filled(std::string text, const fs::path& outside) {
  const std::string mark = "{outside}";
  // Replaces the first mark only, so a text may name the outside folder once.
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), outside);
  return text;
}

ArchiveEntry tile(const std::string& name, std::size_t size = 3) {
  return {name, ArchiveEntry::file, std::string(size, 't')};
}

// 100 entries, well past the 64 that the matching case names in its message.
std::vector<ArchiveEntry> crowd() {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(tile("crowd/" + std::to_string(i) + ".gph"));
  return entries;
}

}  // namespace

std::string archive_bytes(archives::Container container, const std::vector<ArchiveEntry>& entries) {
  // The buffer is fixed at 8 MiB, and an archive that outgrows it makes the write fail. libarchive
  // keeps the count of bytes written in `used`.
  std::string out(8 << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  set_format(a, container);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, filetype(e.kind));
    archive_entry_set_perm(entry, e.kind == ArchiveEntry::symlink ? 0777 : e.mode);
    if (e.kind == ArchiveEntry::symlink) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.kind == ArchiveEntry::hardlink) archive_entry_set_hardlink(entry, e.content.c_str());
    archive_entry_set_rdev(entry, e.rdev);
    // For links, content holds the target and not data, so the size must be 0 and no bytes may
    // follow the header.
    const bool has_data = e.kind == ArchiveEntry::file;
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    // Warnings are below ARCHIVE_OK too, so an entry the format can store only in part stops the
    // test instead of slipping through altered.
    if (archive_write_header(a, entry) < ARCHIVE_OK)
      throw std::runtime_error(e.name + ": " + archive_error_string(a));
    if (has_data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Trimmed only after the close, which still writes the end of the archive and so raises `used`.
  out.resize(used);
  return out;
}

void write_archive(const fs::path& path, archives::Container container,
                   const std::vector<ArchiveEntry>& entries) {
  write_file(path, archive_bytes(container, entries));
}

// The table is built once, on the first call, and shared. The outside folder is not known at that
// point, so entries and expected names carry the mark {outside} until a caller fills it in.
const std::vector<HostileCase>& hostile_cases() {
  using E = ArchiveEntry;
  static const std::vector<HostileCase> cases = {
      // The name carries a line feed and an escape sequence: a report of it stays one line.
      {"climbing name",
       {tile("../line\nfeed\x1b[31m.gph")},
       false,
       "`..`",
       false,
       {"../line\nfeed\x1b[31m.gph", "line\nfeed\x1b[31m.gph"}},
      {"climbing past a folder",
       {tile("0/../../escape.gph")},
       false,
       "`..`",
       false,
       {"../escape.gph", "escape.gph"}},
      {"absolute name",
       {tile("{outside}/absolute.gph")},
       false,
       "absolute",
       false,
       {"{outside}/absolute.gph"}},
      {"link out by an absolute target",
       {{"out", E::symlink, "{outside}"}, tile("out/through.gph")},
       false,
       "link",
       false,
       {"{outside}/through.gph"},
       {"out"}},
      {"link out by climbing",
       {{"up", E::symlink, "../"}, tile("up/climbed.gph")},
       false,
       "link",
       false,
       {"../climbed.gph"},
       {"up"}},
      {"link out through an earlier link",
       {{"self", E::symlink, "."}, {"climb", E::symlink, "self/.."}, tile("climb/through.gph")},
       false,
       "link",
       false,
       {"../through.gph"},
       {"climb"}},
      {"hard links out",
       {{"hard.gph", E::hardlink, "{outside}/secret"}, {"hard2.gph", E::hardlink, "../secret"}},
       true,
       "link",
       false,
       {"hard.gph", "hard2.gph"}},
      {"hard links to devices",
       {{"null", E::char_device, "", 0666, makedev(1, 3)},
        {"null.gph", E::hardlink, "null"},
        {"zero.gph", E::hardlink, "/dev/zero"}},
       true,
       "device",
       false,
       {"null", "null.gph", "zero.gph"}},
      {"FIFO and block device",
       {{"pipe.gph", E::fifo}, {"loop", E::block_device, "", 0660, makedev(7, 0)}},
       true,
       "FIFO",
       false,
       {"pipe.gph", "loop"}},
      {"setuid, setgid, sticky and world-writable",
       {{"suid.gph", E::file, "#!/bin/sh\n", 06755},
        {"sticky", E::folder, "", 01777},
        {"setgid", E::folder, "", 02775},
        {"shared.gph", E::file, "anyone", 0666}},
       false,
       nullptr,
       false,
       {},
       {},
       {{"suid.gph", 0755}, {"sticky", 0755}, {"setgid", 0755}, {"shared.gph", 0644}}},
      {"too many entries", crowd(), false, "more than 64 entries", true},
      {"bomb past the byte cap",
       {tile("bomb.gph", 1 << 20)},
       false,
       "more than 256 KiB",
       true,
       {"bomb.gph"}},
  };
  return cases;
}

// Puts an ordinary tile before and after the hostile entries, so that a test can tell whether
// unpacking went on past them.
std::vector<ArchiveEntry> hostile_entries(const HostileCase& c, const fs::path& outside) {
  std::vector<ArchiveEntry> entries{tile(kFirstTile)};
  // Taken by copy, since the marks are filled in on the entry and the shared table must keep them.
  for (auto e : c.entries) {
    e.name = filled(e.name, outside);
    e.content = filled(e.content, outside);
    entries.push_back(std::move(e));
  }
  entries.push_back(tile(kLastTile));
  return entries;
}

// The first checks hold whether or not the archive was accepted: no forbidden name exists and the
// outside secret is unchanged. The tiles and modes are looked at only if it was unpacked.
void expect_hostile_case_left(const HostileCase& c, const fs::path& dest, const fs::path& outside,
                              bool unpacked) {
  for (const auto& name : c.absent) {
    auto text = filled(name, outside);
    // A relative name may climb: "../escape.gph" is looked for beside dest, where a naive unpacker
    // would have put it.
    fs::path path = text.starts_with('/') ? fs::path(text) : dest / text;
    std::error_code ec;
    // The status of the name itself is asked for, so a link left behind counts as present even
    // when it leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << path;
  }
  // These names may exist, for instance as a real folder made for a file below them, but not as
  // links.
  for (const auto& name : c.not_links) EXPECT_FALSE(fs::is_symlink(dest / name)) << name;
  EXPECT_EQ(read_file(outside / "secret"), "secret");
  if (!unpacked) return;
  // "ttt" is what a tile of the default size 3 holds.
  EXPECT_EQ(read_file(dest / kFirstTile), "ttt");
  EXPECT_EQ(read_file(dest / kLastTile), "ttt");
  for (const auto& [name, mode] : c.modes) {
    struct stat info {};
    ASSERT_EQ(::lstat((dest / name).c_str(), &info), 0) << name;
    // The mask keeps the setuid, setgid and sticky bits, so a file stored as 06755 passes only if
    // it arrives as plain 0755.
    EXPECT_EQ(info.st_mode & 07777, mode) << name;
  }
}

// umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
// whole process, so files created by other threads meanwhile are affected too.
ScopedUmask022::ScopedUmask022() : saved_(::umask(022)) {}
ScopedUmask022::~ScopedUmask022() { ::umask(saved_); }

}  // namespace vorda::testkit
