/*
 * Checks where the web data folders lie and how adopt_old_web_data moves a folder of the old
 * layout to its target. Each test builds real files, calls the function, and compares the path it
 * returns, which is the folder to use from then on, with what is left on disk. make_old_layout and
 * expect_moved belong together: the second looks for the entries the first wrote, so a change to
 * one needs the same change in the other. The fixture near the end repeats the move between two
 * file systems, where a rename cannot do it.
 */
#include "shell/web_data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testkit/test_app.h"

namespace vorda::shell {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of its statement, so the text is in the file
// before the next step looks at it.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A file that is missing reads as an empty string, so comparing with a non-empty text also shows
// that the file exists.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An old-layout folder as WebKit leaves it: nested storage files and a link.
void make_old_layout(const fs::path& old) {
  write(old / "localstorage" / "vorda_localhost_0.localstorage", "token=1");
  write(old / "databases" / "indexeddb" / "v1" / "db.sqlite3", "records");
  // The link's target is relative, so it still resolves to the databases folder beside it after
  // the whole tree has moved.
  fs::create_symlink("databases", old / "link");
}

void expect_moved(const fs::path& old, const fs::path& target) {
  // symlink_status does not follow links, so even a dangling link left at the old path would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_EQ(read(target / "localstorage" / "vorda_localhost_0.localstorage"), "token=1");
  EXPECT_EQ(read(target / "databases" / "indexeddb" / "v1" / "db.sqlite3"), "records");
  // A copy that followed the link would leave a real folder here.
  EXPECT_TRUE(fs::is_symlink(target / "link"));
  fs::path partial = target;
  // += appends to the name itself, giving "webkitgtk.partial" beside the target, where / would
  // name an entry inside it.
  EXPECT_FALSE(fs::exists(partial += ".partial"));
}

TEST(WebDataFolders, LieOutsideTheDataRoot) {
  Folders f;
  f.local_data = "/home/u/.local/share/id";
  f.cache = "/home/u/.cache/id";
  f.state = "/home/u/.local/state/id";
  auto w = web_data_folders(f);
  EXPECT_EQ(w.data, "/home/u/.local/state/id/webkitgtk");
  EXPECT_EQ(w.cache, "/home/u/.cache/id/webkitgtk");
}

TEST(WebDataFolders, AnOldFolderMovesOnceOnTheSameFileSystem) {
  testkit::TempDir dir;
  const fs::path old = dir.path() / "data" / "webkitgtk";
  // Neither "state" nor "state/id" exists yet, so the move has to create the parents first.
  const fs::path target = dir.path() / "state" / "id" / "webkitgtk";
  make_old_layout(old);
  EXPECT_EQ(adopt_old_web_data(old, target), target);
  expect_moved(old, target);
  // The next start finds nothing to move and keeps what is there.
  EXPECT_EQ(adopt_old_web_data(old, target), target);
  EXPECT_EQ(read(target / "localstorage" / "vorda_localhost_0.localstorage"), "token=1");
}

TEST(WebDataFolders, WithoutAnOldFolderTheTargetIsUsed) {
  testkit::TempDir dir;
  EXPECT_EQ(adopt_old_web_data(dir.path() / "none", dir.path() / "t"), dir.path() / "t");
  EXPECT_FALSE(fs::exists(dir.path() / "t"));
}

TEST(WebDataFolders, AFolderInUseIsNeverReplaced) {
  testkit::TempDir dir;
  const fs::path old = dir.path() / "old", target = dir.path() / "target";
  write(old / "f", "older");
  write(target / "f", "current");
  EXPECT_EQ(adopt_old_web_data(old, target), target);
  EXPECT_EQ(read(target / "f"), "current");
  EXPECT_EQ(read(old / "f"), "older");
}

TEST(WebDataFolders, AFailedMoveKeepsTheOldFolderInUse) {
  testkit::TempDir dir;
  const fs::path old = dir.path() / "old";
  write(old / "f", "kept");
  // A regular file in the parent's place makes creating the target fail whatever rights the user
  // running the test has.
  write(dir.path() / "blocked", "a file where the target's parent would be");
  EXPECT_EQ(adopt_old_web_data(old, dir.path() / "blocked" / "webkitgtk"), old);
  EXPECT_EQ(read(old / "f"), "kept");
}

// Between two file systems when the machine has them: the temporary folder and /dev/shm.
class WebDataAcrossFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat a {
    }, b{};
    // Equal device numbers mean one file system, where the copying path would not be exercised.
    if (::stat(dir_.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "no second file system at /dev/shm";
    shm_ = fs::path("/dev/shm") / dir_.path().filename();
    fs::create_directories(shm_);
  }
  void TearDown() override {
    std::error_code ec;
    // shm_ stays empty when SetUp skipped the test. The error code keeps a failed removal from
    // throwing out of the clean-up.
    if (!shm_.empty()) fs::remove_all(shm_, ec);
  }
  testkit::TempDir dir_;
  fs::path shm_;
};

TEST_F(WebDataAcrossFileSystems, AreCopiedIntoPlaceAndThenRemoved) {
  const fs::path old = dir_.path() / "webkitgtk", target = shm_ / "state" / "webkitgtk";
  make_old_layout(old);
  fs::path stale = target;
  write((stale += ".partial") / "half", "an earlier start's unfinished copy");
  EXPECT_EQ(adopt_old_web_data(old, target), target);
  expect_moved(old, target);
  // The stale partial folder must be cleared before the new copy starts, or "half" would be
  // carried into the target.
  EXPECT_FALSE(fs::exists(target / "half"));
}

TEST_F(WebDataAcrossFileSystems, AFailedCopyLeavesTheOldFolderWhole) {
  const fs::path old = dir_.path() / "webkitgtk", target = shm_ / "webkitgtk";
  make_old_layout(old);
  // A FIFO is no file that can be copied: the copy fails after other entries were written.
  ASSERT_EQ(::mkfifo((old / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(adopt_old_web_data(old, target), old);
  EXPECT_EQ(read(old / "localstorage" / "vorda_localhost_0.localstorage"), "token=1");
  EXPECT_FALSE(fs::exists(target));
  fs::path partial = target;
  EXPECT_FALSE(fs::exists(partial += ".partial"));
}

}  // namespace
}  // namespace vorda::shell
