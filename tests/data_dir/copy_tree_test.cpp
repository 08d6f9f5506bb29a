// The copy and the verification of a data root, on a tree with every kind of entry the listing
// can report.

#include "data_dir/copy_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testkit/test_app.h"

namespace vorda::data_dir {
namespace {

// Gives each test a fresh source tree with two regular files, 9 bytes together, an empty folder,
// two links and a pipe. The target root is left uncreated, so a test that wants something there
// beforehand makes it itself.
class CopyTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(from / "map-tiles/z1");
    fs::create_directories(from / "empty");
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before anything lists or copies it.
    std::ofstream(from / "top.bin") << "top";
    std::ofstream(from / "map-tiles/z1/tile.bin") << "a tile";
    fs::create_symlink("top.bin", from / "top-link");
    // This link leads out of the root; following it would bring foreign files into the copy.
    fs::create_directory_symlink(outside.path(), from / "out-link");
    // Opening a pipe for reading blocks until someone writes to it, so a copy that treated it as a
    // file would hang.
    ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
  }
  // These stand before `from` and `to` because members are initialised in order of declaration and
  // both paths are built from them.
  testkit::TempDir source, target, outside;
  fs::path from = source.path() / "root";
  fs::path to = target.path() / "root";
};

TEST_F(CopyTree, CopiesFoldersAndFilesOnlyAndVerifiesThem) {
  const SourceTree listed = list_source(from);
  MoveProgress progress(listed.total_size, {});
  // "top" is 3 bytes and "a tile" is 6; the links and the pipe add nothing to the total.
  EXPECT_EQ(progress.total(), 9u);
  ASSERT_TRUE(copy_tree_with_progress(listed, to, progress).ok());
  EXPECT_EQ(progress.done(), 9u);
  // symlink_status looks at the entry itself, so a link copied in place of the file would not
  // pass. In the loop below it also finds a link whose target is missing.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to / "top.bin")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to / "map-tiles/z1/tile.bin")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(to / "empty")));
  for (const char* skipped : {"top-link", "out-link", "pipe"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / skipped))) << skipped;
  // No result means no difference: entries the copy leaves out are not reported as missing.
  EXPECT_EQ(verify_copy(from, to), std::nullopt);
}

TEST_F(CopyTree, ACopyOverAnEarlierOneReplacesItsFiles) {
  fs::create_directories(to / "map-tiles/z1");
  // The old content is 24 bytes against 6, so a copy that wrote over it without truncating would
  // leave a tail behind.
  std::ofstream(to / "map-tiles/z1/tile.bin") << "an older and longer tile";
  const SourceTree listed = list_source(from);
  MoveProgress progress(0, {});
  ASSERT_TRUE(copy_tree_with_progress(listed, to, progress).ok());
  std::ifstream copied(to / "map-tiles/z1/tile.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "a tile");
  EXPECT_EQ(verify_copy(from, to), std::nullopt);
}

TEST_F(CopyTree, VerificationNamesTheFirstProblem) {
  const SourceTree listed = list_source(from);
  MoveProgress progress(0, {});
  ASSERT_TRUE(copy_tree_with_progress(listed, to, progress).ok());
  const fs::path tile = to / "map-tiles/z1/tile.bin";

  // The source size comes first in the message: 6 for "a tile", then 10 with "more" added. The
  // steps below build on each other: the file is removed, a folder takes its place, then the whole
  // parent goes.
  std::ofstream(tile, std::ios::app) << "more";
  EXPECT_EQ(verify_copy(from, to), "size mismatch for " + tile.string() + ": 6 vs 10");

  fs::remove(tile);
  EXPECT_EQ(verify_copy(from, to), "missing at target: " + tile.string());

  fs::create_directory(tile);
  EXPECT_EQ(verify_copy(from, to),
            "expected a file at target but found a directory: " + tile.string());

  fs::remove_all(to / "map-tiles");
  // With the parent folder gone, the message still names the file below it.
  EXPECT_EQ(verify_copy(from, to), "missing at target: " + tile.string());

  const fs::path gone = source.path() / "gone";
  EXPECT_EQ(verify_copy(gone, to), "read " + gone.string() + ": No such file or directory");
}

// The verification compares the target with the source as it is now: a file that grew before
// the copy reached it passes, one written to after its copy or added after the listing does not.
TEST_F(CopyTree, VerificationComparesWithTheSourceAsItIsNow) {
  // The listing is taken while the tile has 6 bytes. It has 12 when copied and 18 after the second
  // write, hence "18 vs 12". The copy must therefore read to the end of the file and not stop at
  // the listed size.
  const SourceTree listed = list_source(from);
  std::ofstream(from / "map-tiles/z1/tile.bin", std::ios::app) << " grown";
  MoveProgress progress(0, {});
  ASSERT_TRUE(copy_tree_with_progress(listed, to, progress).ok());
  EXPECT_EQ(verify_copy(from, to), std::nullopt);
  std::ofstream(from / "map-tiles/z1/tile.bin", std::ios::app) << " again";
  EXPECT_EQ(verify_copy(from, to),
            "size mismatch for " + (to / "map-tiles/z1/tile.bin").string() + ": 18 vs 12");

  const SourceTree relisted = list_source(from);
  ASSERT_TRUE(copy_tree_with_progress(relisted, to, progress).ok());
  // The copy works from its listing and misses this file; the verification walks the source itself
  // and finds it.
  std::ofstream(from / "map-tiles/late.bin") << "after the listing";
  EXPECT_EQ(verify_copy(from, to), "missing at target: " + (to / "map-tiles/late.bin").string());
}

TEST_F(CopyTree, AFolderTheListingCouldNotReadFailsTheCopy) {
  // Listing a missing folder does not fail at once; the error travels inside the listing and comes
  // out when the copy is asked for.
  const SourceTree listed = list_source(source.path() / "gone");
  MoveProgress progress(0, {});
  EXPECT_EQ(copy_tree_with_progress(listed, to, progress).error(),
            (source.path() / "gone").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vorda::data_dir
