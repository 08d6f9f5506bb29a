/*
 * Tests the commands that work on region files already on disk: checking a digest, deleting a
 * region and unpacking a tar. Most tests build a small tree under an app's data root, call the
 * command and then look at the tree, because a skipped entry or an ignored id still gives an ok
 * reply. Two tests call the blocking extractor directly, one to pass its own caps and one to run
 * it in a forked child under another user. Modes on disk depend on the process umask, so tests
 * that compare them fix it at 022 first.
 */
#include <archive_entry.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "downloads/region_files.h"
#include "testkit/archive_cases.h"
#include "testkit/files.h"
#include "testkit/reserved_files.h"
#include "testkit/test_app.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// sha256("hello\n")
constexpr const char* kHelloDigest =
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// By default an entry is a regular file with mode 0644. A link target overrides the type, and a
// hard link wins if both targets are set.
struct TarEntry {
  std::string name;
  std::string content;
  std::string symlink;   // when set, the entry is a link to this target
  std::string hardlink;  // when set, a hard link to this earlier entry
  unsigned type = AE_IFREG;
  unsigned perm = 0644;
  dev_t rdev = 0;  // of a device entry
};

void write_tar(const fs::path& path, const std::vector<TarEntry>& entries) {
  std::vector<ArchiveEntry> written;
  for (const auto& e : entries) {
    // Any type other than these four falls through to a regular file.
    ArchiveEntry::Kind kind = e.type == AE_IFIFO   ? ArchiveEntry::fifo
                              : e.type == AE_IFCHR ? ArchiveEntry::char_device
                              : e.type == AE_IFBLK ? ArchiveEntry::block_device
                              : e.type == AE_IFDIR ? ArchiveEntry::folder
                                                   : ArchiveEntry::file;
    std::string content = e.content;
    // For links the content slot carries the target, so the entry's own content is dropped.
    if (!e.symlink.empty()) kind = ArchiveEntry::symlink, content = e.symlink;
    if (!e.hardlink.empty()) kind = ArchiveEntry::hardlink, content = e.hardlink;
    written.push_back({e.name, kind, content, e.perm, e.rdev});
  }
  write_archive(path, archives::Container::tar, written);
}

Reply verify(RootedApp& a, const std::string& region, const std::string& expected,
             const std::string& type = "map") {
  return a.call("verify_region_checksum",
                {{"regionId", region}, {"dataType", type}, {"expectedChecksum", expected}});
}

TEST(RegionChecksum, ComparesTheFirstMatchingFileInEitherCase) {
  RootedApp a;
  // The id need not be the whole file name: "ohio" finds ohio_map.pmtiles.
  write_file(a.root() / "map-tiles" / "ohio_map.pmtiles", "hello\n");
  struct Case {
    std::string expected;
    bool match;
  } cases[] = {{kHelloDigest, true},
               {"5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03", true},
               {"", false},
               {std::string(64, '0'), false}};
  // An empty expected digest is an ordinary mismatch here: the reply is ok with false, not an
  // error and not a pass.
  for (const auto& c : cases) {
    auto r = verify(a, "ohio", c.expected);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value, Json(c.match)) << c.expected;
  }
}

TEST(RegionChecksum, ReportsMissingAndUnreadableEntries) {
  RootedApp a;
  EXPECT_EQ(verify(a, "ohio", kHelloDigest).text, "Region file not found");  // no folder
  fs::create_directories(a.root() / "routing-tiles" / "ohio");
  // "oh" is enough to find the folder "ohio", so the lookup succeeds and the failure comes from
  // reading a folder as a file.
  auto folder = verify(a, "oh", kHelloDigest, "routing");
  EXPECT_FALSE(folder.ok);
  EXPECT_TRUE(folder.text.starts_with("Failed to read file for checksum: ")) << folder.text;
  EXPECT_EQ(verify(a, "x", kHelloDigest, "Map").text, "Invalid data type: Map");
}

TEST(RegionChecksum, HashesOnlyRegularFilesInsideTheTypeFolder) {
  RootedApp a;
  TempDir outside;
  auto tiles = a.root() / "map-tiles";
  // All the link targets hold the bytes of kHelloDigest, so following a link would answer true and
  // could not pass for a mismatch.
  write_file(outside.path() / "secret", "hello\n");
  write_file(tiles / "real-utah", "hello\n");
  write_file(a.root() / "beside.txt", "hello\n");
  fs::create_symlink(outside.path() / "secret", tiles / "ohio.pmtiles");
  // Stays within the data root but leaves map-tiles; the limit is the type folder, not the root.
  fs::create_symlink("../beside.txt", tiles / "iowa.pmtiles");
  // Both the link and its target are in the type folder, so this one is followed and hashed.
  fs::create_symlink("real-utah", tiles / "utah.pmtiles");
  ASSERT_EQ(::mkfifo((tiles / "fifo.pmtiles").c_str(), 0644), 0);

  // A link out of the type folder is no oracle for the digest of what it names.
  for (const char* region : {"ohio", "iowa"}) {
    auto r = verify(a, region, kHelloDigest);
    EXPECT_EQ(r.text, "Failed to read file for checksum: path is outside the type folder")
        << region;
  }
  EXPECT_EQ(verify(a, "utah", kHelloDigest).value, Json(true));
  // A FIFO answers at once instead of holding the task until a writer comes.
  auto fifo = verify(a, "fifo", kHelloDigest);
  EXPECT_TRUE(fifo.answered);
  EXPECT_EQ(fifo.text, "Failed to read file for checksum: not a regular file");
}

TEST(RegionDelete, RemovesFilesAndNestedFolders) {
  RootedApp a;
  auto tiles = a.root() / "routing-tiles";
  write_file(tiles / "ohio" / "0" / "1" / "2.gph", "x");
  write_file(tiles / "iowa.tar", "x");
  // A nested folder, a single file given by its full name, and an id that matches nothing;
  // deleting what is absent succeeds too.
  for (const char* region : {"ohio", "iowa.tar", "absent"}) {
    auto r = a.call("delete_region", {{"regionId", region}, {"dataType", "routing"}});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  // The regions are gone but the type folder itself stays.
  EXPECT_TRUE(fs::is_empty(tiles));
  EXPECT_EQ(a.call("delete_region", {{"regionId", "x"}, {"dataType", "routes"}}).text,
            "Invalid data type: routes");
}

TEST(RegionDelete, IgnoresIdsThatNameNothingInsideTheTypeFolder) {
  RootedApp a;
  auto tiles = a.root() / "map-tiles";
  write_file(tiles / "keep.pmtiles", "x");
  write_file(a.root() / "vorda_data.db", "x");
  fs::create_directories(a.root() / "elsewhere");
  fs::create_directory_symlink(a.root() / "elsewhere", tiles / "link");
  write_file(a.root() / "elsewhere" / "victim", "x");
  // Some of these name the type folder itself, as "" and "./." do; others climb, as "a/../.." does
  // to the data root; "link/victim" passes through a link. All get an ok reply, so only the files
  // checked afterwards show that nothing was deleted.
  for (const char* region : {"", ".", "..", "./.", "a/../..", "../vorda_data.db", "/etc", "\\share",
                             "C:\\x", "link/victim"}) {
    auto r = a.call("delete_region", {{"regionId", region}, {"dataType", "map"}});
    EXPECT_TRUE(r.ok) << region << ": " << r.text;
  }
  EXPECT_TRUE(fs::exists(tiles / "keep.pmtiles"));
  EXPECT_TRUE(fs::exists(a.root() / "vorda_data.db"));
  EXPECT_TRUE(fs::exists(a.root() / "elsewhere" / "victim"));
}

Reply extract(RootedApp& a, const std::string& archive, const std::string& dest) {
  return a.call("extract_archive", {{"archivePath", archive}, {"destPath", dest}});
}

TEST(RegionExtract, UnpacksOverExistingFilesAndKeepsOthers) {
  RootedApp a;
  auto dest = a.root() / "routing-tiles";
  write_tar(a.root() / "r.tar", {{"valhalla/0/a.gph", "new"}, {"top.txt", "top"}});
  write_file(dest / "valhalla" / "0" / "a.gph", "old");
  write_file(dest / "other.txt", "keep");
  // The archive is given by absolute path and the destination relative to the data root; both
  // forms are accepted.
  auto r = extract(a, (a.root() / "r.tar").string(), "routing-tiles");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(dest / "valhalla" / "0" / "a.gph"), "new");
  EXPECT_EQ(read_file(dest / "top.txt"), "top");
  EXPECT_EQ(read_file(dest / "other.txt"), "keep");
}

TEST(RegionExtract, WritesNothingOutsideTheDestination) {
  RootedApp a;
  // "sub/../../escaped2.txt" enters sub, leaves it and then leaves dest, so it would land in the
  // data root. "self" points at dest itself and is kept, but "self/.." resolves through it to the
  // parent of dest, so "climb" must go although its text begins with a name inside.
  write_tar(a.root() / "evil.tar", {{"../escaped.txt", "x"},
                                    {"sub/../../escaped2.txt", "x"},
                                    {"out", "", "../../"},
                                    {"abs", "", "/etc"},
                                    {"self", "", "."},
                                    {"climb", "", "self/.."},
                                    {"fine.txt", "ok"}});
  auto r = extract(a, "evil.tar", "dest");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(a.root() / "dest" / "fine.txt"), "ok");
  EXPECT_FALSE(fs::exists(a.root() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(a.root() / "escaped2.txt"));
  // Looks at the link itself. A plain exists follows links, so it would miss a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "abs")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "climb")));
  EXPECT_TRUE(fs::is_symlink(a.root() / "dest" / "self"));
}

TEST(RegionExtract, DoesNotWriteThroughALinkInTheDestination) {
  RootedApp a;
  fs::create_directories(a.root() / "outside");
  fs::create_directories(a.root() / "dest");
  fs::create_directory_symlink(a.root() / "outside", a.root() / "dest" / "sub");
  write_tar(a.root() / "through.tar", {{"sub/x.txt", "x"}});
  // The reader may refuse the entry or replace the link by a folder; either way nothing leaks.
  (void)extract(a, "through.tar", "dest");
  // The reply is ignored above because either outcome is allowed; the empty folder is the whole
  // test.
  EXPECT_TRUE(fs::is_empty(a.root() / "outside"));
}

TEST(RegionExtract, RefusesMissingCompressedAndOutsidePaths) {
  RootedApp a;
  auto missing = extract(a, "nothing.tar", "never");
  EXPECT_TRUE(missing.text.starts_with("Failed to open archive: ")) << missing.text;
  // A failed open must come before the destination is created, or a mistyped archive name would
  // leave an empty folder.
  EXPECT_FALSE(fs::exists(a.root() / "never"));

  // A gzip stream is not a plain tar.
  write_file(a.root() / "z.tar.gz",
             std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + std::string(600, '\0'));
  // The file can be opened, so the refusal carries the extract message instead of the open one.
  auto gz = extract(a, "z.tar.gz", "z");
  EXPECT_TRUE(gz.text.starts_with("Failed to extract archive: ")) << gz.text;

  // This archive is good, so the last two refusals can only concern the destination.
  write_tar(a.root() / "ok.tar", {{"f", "x"}});
  EXPECT_TRUE(extract(a, "/etc/passwd", "d").text.starts_with("Failed to open archive: "));
  EXPECT_TRUE(extract(a, "../ok.tar", "d").text.starts_with("Failed to open archive: "));
  auto outside = extract(a, "ok.tar", (a.root().parent_path() / "elsewhere").string());
  EXPECT_TRUE(outside.text.starts_with("Failed to create dest directory: ")) << outside.text;
  EXPECT_TRUE(extract(a, "ok.tar", "../d").text.starts_with("Failed to create dest directory: "));
}

TEST(RegionExtract, SkipsEntriesThatNameTheDatabasesAndExtractsTheRest) {
  RootedApp a;
  plant_reserved_files(a.root());
  // Reserved names are matched without regard to case, after ".." is resolved, and also when used
  // as a folder. The hard link is refused because a second name for the database would let a later
  // write reach it.
  write_tar(a.root() / "own.tar", {{"vorda_data.db", "evil"},
                                   {"vorda_data.db-journal", "evil"},
                                   {"VORDA_DATA.DB-JOURNAL", "evil"},
                                   {"self/vorda_area_study.db-wal", "evil"},
                                   {"a/../vorda_data.db-shm", "evil"},
                                   {"vorda_area_study.db-journal/inner", "evil"},
                                   {"second-name", "", "", "vorda_data.db"},
                                   {"fine.txt", "ok"}});
  // An empty destination is the data root itself, where the databases lie, so these entries would
  // land right on them.
  auto r = extract(a, "own.tar", "");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(reserved_files_changes(a.root()), "");
  EXPECT_FALSE(fs::exists(a.root() / "second-name"));
  // On a case-sensitive file system this would be a separate file, which a look at the planted
  // ones alone could miss.
  EXPECT_FALSE(fs::exists(a.root() / "VORDA_DATA.DB-JOURNAL"));
  EXPECT_EQ(read_file(a.root() / "fine.txt"), "ok");
}

// The extractor's policy as region packages meet it: what it does not keep is skipped, the rest
// unpacked, and only a cap fails the whole archive.
TEST(RegionExtract, HostileArchivesAreSkippedAndTheRestUnpacked) {
  ScopedUmask022 umask;
  for (const auto& c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto root = dir.path() / "data";
    const auto outside = dir.path() / "outside";
    write_file(outside / "secret", "secret");
    write_archive(root / "hostile.tar", archives::Container::tar, hostile_entries(c, outside));
    // Called directly because the command takes only the two paths, while this test needs its own
    // caps.
    auto r =
        downloads::extract_tar_blocking(root / "hostile.tar", root / "dest", root, kHostileCaps);
    // The extractor skips what it does not keep, so only cases marked as failing even then may
    // return an error.
    ASSERT_EQ(r.ok(), !c.fails_even_skipping);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
      EXPECT_NE(r.error().find(c.failure), std::string::npos) << r.error();
    }
    // The tree is checked after a failure too, since entries may have been written before the cap
    // was hit.
    expect_hostile_case_left(c, root / "dest", outside, r.ok());
  }
}

// Everything a package has no business holding, between two plain files.
void write_hostile_tar(const fs::path& path) {
  // "fifo-again" links to an entry that is itself skipped, so its target never exists on disk. The
  // last file shows that unpacking went on past everything before it.
  write_tar(path, {{"first.txt", "first"},
                   {"fifo", "", "", "", AE_IFIFO},
                   {"null", "", "", "", AE_IFCHR, 0666, makedev(1, 3)},
                   {"loop", "", "", "", AE_IFBLK, 0660, makedev(7, 0)},
                   {"fifo-again", "", "", "fifo"},
                   {"suid", "#!/bin/sh\n", "", "", AE_IFREG, 06755},
                   {"shared.txt", "anyone", "", "", AE_IFREG, 0666},
                   {"sticky", "", "", "", AE_IFDIR, 01777},
                   {"setgid", "", "", "", AE_IFDIR, 02775},
                   {"after.txt", "rest"}});
}

// What the hostile archive must leave, the umask being 022.
void expect_hostile_tar_tamed(const fs::path& dest) {
  // Uses lstat so that a link is not followed, and keeps the setuid, setgid and sticky bits in the
  // result, so one left behind fails the comparison.
  auto perms = [&](const char* name) {
    struct stat info {};
    EXPECT_EQ(::lstat((dest / name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  };
  for (const char* absent : {"fifo", "null", "loop", "fifo-again"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / absent))) << absent;
  // Special bits go first, then the umask applies: 06755 becomes 0755 and stays so under 022, 0666
  // becomes 0644, 01777 becomes 0777 and then 0755, and 02775 becomes 0775 and then 0755.
  EXPECT_EQ(perms("suid"), 0755u);
  EXPECT_EQ(perms("shared.txt"), 0644u);
  EXPECT_EQ(perms("sticky"), 0755u);
  EXPECT_EQ(perms("setgid"), 0755u);
  EXPECT_EQ(read_file(dest / "first.txt"), "first");
  EXPECT_EQ(read_file(dest / "after.txt"), "rest");
}

// The umask belongs to the whole process, so it is put back after each test; otherwise later tests
// would create files under 022.
class Umask022 : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(022); }
  void TearDown() override { ::umask(saved_); }
  mode_t saved_ = 0;
};

// As the process's own user: root in CI, where device nodes could really be made.
TEST_F(Umask022, HostileTarAsTheProcessUser) {
  RootedApp a;
  write_hostile_tar(a.root() / "hostile.tar");
  auto r = extract(a, "hostile.tar", "dest");
  ASSERT_TRUE(r.ok) << r.text;
  expect_hostile_tar_tamed(a.root() / "dest");
}

// As an ordinary user, for whom a device entry used to fail the whole extraction half-way. A
// root process forks a child that drops to `nobody` and unpacks by the blocking body itself (no
// threads in the child); a process that is not root already ran the test above as an ordinary
// user, and cannot change users, so it skips.
TEST_F(Umask022, HostileTarAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the test above ran as an ordinary user";
  // Looked up before the fork, so the child needs only the ids.
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir scratch;
  // The child must be able to enter this folder as nobody to reach the archive and the
  // destination.
  fs::permissions(scratch.path(), fs::perms(0755));
  const fs::path root = scratch.path() / "data";
  fs::create_directories(root / "dest");
  // Only dest is handed over. It has to exist already, because nobody cannot create it in a folder
  // owned by root.
  ASSERT_EQ(::chown((root / "dest").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  write_hostile_tar(root / "hostile.tar");

  // The child cannot report through the test framework, so its error text travels over this pipe
  // and its result in the exit status.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only by _exit: a normal return would run destructors and remove the scratch
  // folder while the parent still needs it.
  if (child == 0) {
    ::close(out[0]);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Status 3 sets a failure here apart from a failed extraction, which gives 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0)
      ::_exit(3);
    auto result = downloads::extract_tar_blocking(root / "hostile.tar", root / "dest", root);
    std::string text = result ? "" : result.error();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(result ? 0 : 1);
  }
  ::close(out[1]);
  // The parent has closed its own write end by now; with it open, the read loop would never see
  // the end of the data.
  std::string error;
  char buffer[512];
  // Reads to the end before waiting for the child, since a child blocked on a full pipe would
  // never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    error.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << error;
  // The outcome must be the same as for the process's own user: device entries are skipped for
  // everyone, not just where creating them is forbidden.
  expect_hostile_tar_tamed(root / "dest");
}

}  // namespace
}  // namespace vorda::testkit
