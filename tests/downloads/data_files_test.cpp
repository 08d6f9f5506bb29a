/*
 * Exercises the commands that test, write, delete and measure files below the data root, calling
 * them by name with JSON arguments as a client would. Relative paths come from the caller, so much
 * of the work here is proving that neither dot components nor links lead outside the root. A
 * second temporary folder plays the outside world, and its content is checked after refused calls.
 * The last test uses an app whose root was never set, where the commands must answer without
 * touching a disk or sending events.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data_dir/data_root.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Even a path that leads outside the root must give a successful reply with false, so the helper
// expects success whatever the path.
bool exists_answer(RootedApp& a, const std::string& relative) {
  auto r = a.call("file_exists", {{"relativePath", relative}});
  EXPECT_TRUE(r.ok) << r.text;
  return r.value.get<bool>();
}

TEST(FileExists, AnswersTrueOnlyForANonEmptyFileInsideTheRoot) {
  RootedApp a;
  TempDir outside;
  write_file(a.root() / "one.bin", "x");
  write_file(a.root() / "map-tiles/empty.pmtiles", "");
  write_file(outside.path() / "secret.txt", "secret");
  fs::create_directory(a.root() / "folder");
  fs::create_symlink(a.root() / "one.bin", a.root() / "link-in");
  fs::create_directory_symlink(outside.path(), a.root() / "out");
  fs::create_symlink(outside.path() / "secret.txt", a.root() / "file-out");

  struct Case {
    const char* path;
    bool expected;
  };
  // The link inside the root is followed and accepted, while out/secret.txt and file-out name
  // existing, non-empty content and are still false because they resolve outside.
  // folder/../one.bin would end at a real file within the root, yet the parent component alone
  // rules it out.
  for (auto [path, expected] : {Case{"one.bin", true},
                                {"link-in", true},
                                {"map-tiles/empty.pmtiles", false},
                                {"folder", false},
                                {"missing.bin", false},
                                {"folder/../one.bin", false},
                                {"..\\one.bin", false},
                                {"/etc/hostname", false},
                                {"out/secret.txt", false},
                                {"file-out", false}}) {
    EXPECT_EQ(exists_answer(a, path), expected) << path;
  }
}

TEST(WriteDataFile, WritesExactlyTheBytesAndCreatesFolders) {
  RootedApp a;
  // The data is an array of byte values: 104 and 105 are the letters h and i.
  auto r = a.call("write_data_file",
                  {{"relativePath", "offline-styles/new/dir/s.json"}, {"data", {104, 105}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(read_file(a.root() / "offline-styles/new/dir/s.json"), "hi");

  // The new content is one byte and the old one 25, so a write that did not truncate would leave
  // the old tail behind the A.
  write_file(a.root() / "long.txt", "a much longer old content");
  ASSERT_TRUE(a.call("write_data_file", {{"relativePath", "long.txt"}, {"data", {65}}}).ok);
  EXPECT_EQ(read_file(a.root() / "long.txt"), "A");

  // A backslash acts as a separator here, so the file lands in map-tiles. The empty array is
  // spelled out because empty braces would not produce a JSON array.
  ASSERT_TRUE(
      a.call("write_data_file", {{"relativePath", "map-tiles\\empty.bin"}, {"data", Json::array()}})
          .ok);
  EXPECT_TRUE(fs::is_regular_file(a.root() / "map-tiles/empty.bin"));
  EXPECT_EQ(fs::file_size(a.root() / "map-tiles/empty.bin"), 0u);
  // An empty file can be written but does not count as existing, so a caller cannot use
  // file_exists to confirm such a write.
  EXPECT_FALSE(exists_answer(a, "map-tiles/empty.bin"));
}

TEST(WriteDataFile, RefusesBadBytesAndPathsBeforeWriting) {
  RootedApp a;
  TempDir outside;
  fs::create_directory_symlink(outside.path(), a.root() / "out");
  // The first value fits in a byte and the second, 256, does not. No x.bin may appear, so the
  // whole array has to be checked before the file is created.
  auto bad_byte = a.call("write_data_file", {{"relativePath", "x.bin"}, {"data", {1, 256}}});
  EXPECT_FALSE(bad_byte.ok);
  EXPECT_FALSE(fs::exists(a.root() / "x.bin"));

  // a/../../x.bin goes down one level and up two, ending beside the root. The last string needs
  // its explicit length of 10 to keep what follows the zero byte; a system call would stop there
  // and create x.bin, which is why that name is checked afterwards.
  for (const std::string& relative :
       {std::string("../x.bin"), std::string("a/../../x.bin"), std::string("/tmp/x.bin"),
        std::string("out/x.bin"), std::string("x.bin\0.txt", 10)}) {
    auto r = a.call("write_data_file", {{"relativePath", relative}, {"data", {1}}});
    EXPECT_FALSE(r.ok) << relative;
    EXPECT_TRUE(r.text.starts_with("Path is outside the data directory")) << r.text;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(a.root() / "x.bin"));

  // A name the system cannot take is refused with the system's reason, not as a place.
  auto too_long =
      a.call("write_data_file", {{"relativePath", std::string(5000, 'n')}, {"data", {1}}});
  EXPECT_EQ(too_long.text, "File name too long");
}

TEST(WriteDataFile, AFolderAtThePathIsAnError) {
  RootedApp a;
  fs::create_directory(a.root() / "folder");
  auto r = a.call("write_data_file", {{"relativePath", "folder"}, {"data", {1}}});
  EXPECT_EQ(r.text, "Failed to create file: Is a directory");
  write_file(a.root() / "plain", "x");
  // The parent of this path is a regular file, so the failure comes from creating the folder, one
  // step before the file is opened.
  r = a.call("write_data_file", {{"relativePath", "plain/below.txt"}, {"data", {1}}});
  EXPECT_TRUE(r.text.starts_with("Failed to create directory: ")) << r.text;
}

TEST(DeleteDataFile, RemovesFilesKeepsFoldersAndIgnoresNothing) {
  RootedApp a;
  TempDir outside;
  write_file(a.root() / "map-tiles/a.pmtiles", "data");
  write_file(outside.path() / "keep.txt", "keep");
  fs::create_directory(a.root() / "folder");
  fs::create_symlink(outside.path() / "keep.txt", a.root() / "file-out");

  auto removed = a.call("delete_data_file", {{"relativePath", "map-tiles/a.pmtiles"}});
  EXPECT_EQ(removed.text, "null");
  EXPECT_FALSE(fs::exists(a.root() / "map-tiles/a.pmtiles"));

  // Deleting a missing file succeeds, so a caller can repeat a delete without handling a special
  // case.
  EXPECT_EQ(a.call("delete_data_file", {{"relativePath", "nothing.bin"}}).text, "null");

  // The folder is empty, so a general remove call would have deleted it; the command has to tell
  // files and folders apart.
  auto folder = a.call("delete_data_file", {{"relativePath", "folder"}});
  EXPECT_EQ(folder.text, "Failed to delete file: Is a directory");
  EXPECT_TRUE(fs::is_directory(a.root() / "folder"));

  auto out = a.call("delete_data_file", {{"relativePath", "file-out"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "keep");
}

TEST(GetDiskUsage, SumsFileLengthsAndSkipsLinks) {
  RootedApp a;
  TempDir outside;
  // Only these two files count: 10 + 20 = 30. Following either link would add the 100000 bytes
  // stored outside.
  write_file(a.root() / "map-tiles/a.bin", std::string(10, 'a'));
  write_file(a.root() / "poi-data/deep/b.bin", std::string(20, 'b'));
  write_file(outside.path() / "large.bin", std::string(100000, 'c'));
  fs::create_directory_symlink(outside.path(), a.root() / "linked-folder");
  fs::create_symlink(outside.path() / "large.bin", a.root() / "linked-file");
  auto r = a.invoke("get_disk_usage");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"({"total_bytes":0,"used_bytes":0,"available_bytes":0,"vorda_data_bytes":30})");
}

// Folders nested beyond PATH_MAX: the walk cannot take the metadata of the deepest entry, even
// as root. Made and removed relative to open folders, since no full path reaches them.
class TooDeepFolders {
 public:
  // Each level adds 201 characters with its slash, so 25 levels give 5025, above the Linux path
  // limit of 4096, while a single name of 200 stays within the 255 allowed. Every step works
  // relative to the folder opened before it, so no long path is ever passed.
  explicit TooDeepFolders(const fs::path& base) {
    const std::string name(200, 'd');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 25 && fd >= 0; ++level) {
      ::mkdirat(fd, name.c_str(), 0755);
      fds_.push_back(fd);
      fd = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (fd >= 0) {
      int file = ::openat(fd, "f.bin", O_WRONLY | O_CREAT, 0644);
      (void)!::write(file, "12345", 5);
      ::close(file);
      // After this push fds_ holds 26 descriptors: index 0 is the base and index i the folder i
      // levels below it. The destructor relies on that order.
      fds_.push_back(fd);
    }
  }
  ~TooDeepFolders() {
    const std::string name(200, 'd');
    ::unlinkat(fds_.back(), "f.bin", 0);
    // A folder can be removed only when empty, so f.bin goes first and the loop then climbs from
    // the deepest level, removing each folder through its parent's descriptor. It stops above
    // index 0 because the base belongs to the caller.
    for (std::size_t i = fds_.size() - 1; i > 0; --i) {
      ::close(fds_[i]);
      ::unlinkat(fds_[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds_.front());
  }

 private:
  std::vector<int> fds_;
};

TEST(GetDiskUsage, AFailedWalkCountsZeroNotThePartSum) {
  RootedApp a;
  write_file(a.root() / "a.bin", std::string(10, 'a'));
  // Declared after the app, so it is destroyed first and the deep folders are gone before the
  // app's own cleanup begins.
  TooDeepFolders deep(a.root());
  auto r = a.invoke("get_disk_usage");
  ASSERT_TRUE(r.ok) << r.text;
  // The 10 bytes of a.bin are readable, but a partial sum would look like a real total, so the
  // count falls back to 0.
  EXPECT_EQ(r.value["vorda_data_bytes"], 0);
}

TEST(GetDiskUsage, AnUnlistableFolderMakesTheCountZero) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  RootedApp a;
  write_file(a.root() / "a.bin", std::string(10, 'a'));
  write_file(a.root() / "locked/b.bin", std::string(20, 'b'));
  fs::permissions(a.root() / "locked", fs::perms::none);
  auto r = a.invoke("get_disk_usage");
  // Access is restored before the check, so that the folder can be listed and removed during
  // cleanup whatever the result.
  fs::permissions(a.root() / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.value["vorda_data_bytes"], 0);
}

TEST(DataFileCommands, WhileTheRootIsUnsetAnswerStillInitializing) {
  TestApp t;
  // file_exists is the exception: without a root it answers false, while the commands below report
  // an error.
  EXPECT_EQ(t.invoke("file_exists", R"({"relativePath":"a.bin"})").text, "false");
  for (auto [command, arguments] :
       {std::pair{"write_data_file", R"({"relativePath":"a.bin","data":[1]})"},
        {"delete_data_file", R"({"relativePath":"a.bin"})"},
        {"get_disk_usage", "{}"},
        {"download_to_file", R"({"url":"http://127.0.0.1:1/","relativePath":"a.bin"})"},
        {"unzip_db", R"({"zipRelativePath":"a.zip","destRelativePath":"a.db"})"},
        {"ensure_db_from_zip",
         R"({"url":"http://127.0.0.1:1/","zipRelativePath":"a.zip","destRelativePath":"a.db"})"}}) {
    auto r = t.invoke(command, arguments);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.text, data_dir::kStillInitializing) << command;
  }
  // The list includes two download commands, so this also shows that they were turned away before
  // announcing anything.
  EXPECT_TRUE(t.events().empty());
}

}  // namespace
}  // namespace vorda::testkit
