#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"
#include "testkit/test_app.h"

namespace vorda::paths {
namespace {

namespace fs = std::filesystem;

TEST(ResolveDataPath, RefusesPathsThatLeaveTheRoot) {
  testkit::TempDir root;
  for (const char* bad : {"/etc/passwd", "\\server\\share", "C:\\x", "c:x", "..", "../x",
                          "a/../../x", "a\\..\\x", "a/.."}) {
    EXPECT_FALSE(resolve_data_path(root.path(), bad)) << bad;
  }
  for (const char* good :
       {"", "a.pmtiles", "map-tiles/x.pmtiles", "map-tiles\\x.pmtiles", "a..b/c", "./x"}) {
    EXPECT_TRUE(resolve_data_path(root.path(), good)) << good;
  }
  EXPECT_EQ(*resolve_data_path(root.path(), "a\\b.txt"), root.path() / "a/b.txt");
  EXPECT_EQ(*resolve_data_path(root.path(), ""), root.path());
}

TEST(ResolveDataPath, RefusesASymlinkThatPointsOut) {
  testkit::TempDir root, outside;
  fs::create_directory_symlink(outside.path(), root.path() / "out");
  fs::create_directory(root.path() / "in");
  fs::create_directory_symlink(root.path() / "in", root.path() / "alias");
  EXPECT_FALSE(resolve_data_path(root.path(), "out/secret.txt"));
  EXPECT_FALSE(resolve_data_path(root.path(), "out"));
  EXPECT_TRUE(resolve_data_path(root.path(), "alias/file.txt"));
  EXPECT_TRUE(resolve_data_path(root.path(), "new/dir/file.txt"));
}

}  // namespace
}  // namespace vorda::paths
