#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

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
  EXPECT_EQ(resolve_data_path(root.path(), "../x").error(),
            "Path is outside the data directory: ../x");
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

// One root with every kind of entry the rule must judge, shared by the table below.
class InsideRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "in" / "deeper");
    fs::create_directory_symlink(root.path() / "in", root.path() / "alias");
    fs::create_directory_symlink(outside.path(), root.path() / "out");
    fs::create_symlink(root.path() / "missing", root.path() / "dangling_in");
    fs::create_symlink(outside.path() / "created-through-link", root.path() / "dangling_out");
    fs::create_symlink("dangling_out", root.path() / "chain");  // relative, to a dangling link
    fs::create_symlink("loop_b", root.path() / "loop_a");
    fs::create_symlink("loop_a", root.path() / "loop_b");
    // in/deeper/.. is "in", but alias/deeper/.. with the link followed is "in" as well, while
    // up/.. names the root's parent's child when `up` leads outside.
    fs::create_directory_symlink(outside.path(), root.path() / "in" / "up");
  }
  testkit::TempDir root, outside;
};

TEST_F(InsideRoot, AbsoluteRelativeLinksAndParentSteps) {
  const std::string r = root.path().string();
  const std::string o = outside.path().string();
  struct Case {
    std::string text;
    bool inside;
  };
  const Case cases[] = {
      {"", true},
      {"plain.txt", true},
      {"in/deeper/new/file", true},
      {"../x", false},
      {"in/../x", false},  // relative texts never step up, even when they would stay
      {"alias/x", true},
      {"out", false},
      {"out/x", false},
      {"dangling_in", true},
      {"dangling_out", false},
      {"chain", false},
      {"loop_a", false},
      {r, true},
      {r + "/", true},
      {r + "/in/deeper", true},
      {r + "/in/./deeper/../x", true},
      {r + "/alias/x", true},
      {r + "/out/x", false},
      {r + "/dangling_out", false},
      {r + "/in/up/../x", false},        // ".." after a link climbs from where the link leads
      {r + "/missing/../out/x", false},  // a link behind a name that does not exist yet
      {r + "/missing/../alias/x", true},
      {r + "/missing/../in/up/x", false},
      {r + "/../x", false},
      {r + "2/x", false},  // a sibling whose name starts with the root's
      {o + "/x", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_inside_root(root.path(), c.text);
    EXPECT_EQ(bool(resolved), c.inside) << c.text;
    if (resolved) {
      EXPECT_TRUE(stays_inside(root.path(), *resolved)) << c.text;
    } else {
      EXPECT_EQ(resolved.error(), "Path is outside the data directory: " + c.text) << c.text;
    }
  }
  // An absolute path is answered as resolved, so what is opened is what was judged.
  EXPECT_EQ(*resolve_inside_root(root.path(), r + "/alias/x"),
            fs::canonical(root.path()) / "in" / "x");
}

TEST_F(InsideRoot, AWriterRefusesALinkInTheLastComponentOnly) {
  std::ofstream(root.path() / "in" / "file.txt") << "x";
  fs::create_symlink("in/file.txt", root.path() / "file_link");
  const std::string r = root.path().string();
  struct Case {
    std::string text;
    bool writable;
  };
  const Case cases[] = {
      {"dangling_in", false},  // creating it would make in/../missing
      {"file_link", false},    // would write another data file
      {"alias", false},
      {"alias/", false},
      {"alias/.", false},
      {"alias/new.txt", true},  // a link above the file is judged by where it leads
      {"in/file.txt", true},
      {"", true},  // the root itself
      {r + "/file_link", false},
      {r + "/in/../file_link", false},
      {r + "/alias/file.txt", true},
      {r, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(resolve_inside_root(root.path(), c.text, Access::write)), c.writable) << c.text;
    EXPECT_TRUE(resolve_inside_root(root.path(), c.text, Access::read)) << c.text;
  }
  // The data root may itself be a link the user chose.
  fs::create_directory_symlink(root.path(), outside.path() / "root_link");
  EXPECT_TRUE(resolve_data_path(outside.path() / "root_link", "", Access::write));
  EXPECT_TRUE(resolve_data_path(outside.path() / "root_link", "in/new.txt", Access::write));
}

TEST_F(InsideRoot, TheDatabasesAreReservedBySpellingAndThroughLinks) {
  fs::create_directory_symlink(root.path(), outside.path() / "root_link");
  const std::string r = root.path().string();
  const std::string texts[] = {
      "vorda_data.db",
      "./vorda_area_study.db-wal",
      "Vorda_Data.DB-Shm",
      "vorda_data.db-journal/",
      "alias/../vorda_data.db",
      "vorda_data.db-wal/below",
      r + "/in/../vorda_data.db",
      (outside.path() / "root_link" / "vorda_area_study.db-journal").string()};
  for (const std::string& text : texts) {
    auto resolved = resolve_inside_root(root.path(), text);
    ASSERT_FALSE(resolved) << text;
    EXPECT_TRUE(resolved.error() == "Path is reserved for the application's database: " + text ||
                resolved.error() == "Path is outside the data directory: " + text)
        << resolved.error();
  }
  for (const char* text : {"vorda_data.db.bak", "vorda_data.dbx", "in/vorda_data.db",
                           "vorda_data.db-wal2", "vorda_area_study"})
    EXPECT_TRUE(resolve_data_path(root.path(), text)) << text;
  // A link to a database is reserved like the database.
  fs::create_symlink("vorda_data.db-wal", root.path() / "wal_link");
  EXPECT_TRUE(names_reserved_file(root.path(), root.path() / "wal_link"));
}

// The open beneath the root answers as the rule and then an open would: the same file, or the
// same refusal, for every kind of entry of the fixture.
TEST_F(InsideRoot, OpeningADataFileAgreesWithTheRuleThenOpen) {
  for (const char* file : {"plain.txt", "in/file.txt", "in/deeper/f", "vorda_data.db",
                           "vorda_area_study.db-wal", "Vorda_Data.DB"})
    std::ofstream(root.path() / file) << file;
  std::ofstream(outside.path() / "secret.txt") << "secret";
  fs::create_symlink("vorda_data.db", root.path() / "db_link");
  fs::create_symlink("in/file.txt", root.path() / "file_link");
  fs::create_symlink(root.path() / "in/file.txt", root.path() / "absolute_link");
  auto open_by_rule = [&](std::string_view text) -> Result<files::UniqueFd> {
    auto path = resolve_data_path(root.path(), text);
    if (!path) return std::move(path).take_error();
    files::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return err(files::errno_text(errno));
    return fd;
  };
  auto identity = [](const files::UniqueFd& fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd.get(), &info), 0);
    return std::pair(info.st_dev, info.st_ino);
  };
  const std::string texts[] = {"plain.txt",
                               "./plain.txt",
                               "in/file.txt",
                               "in\\deeper\\f",
                               "in//./deeper/f",
                               "alias/file.txt",
                               "file_link",
                               "absolute_link",
                               "out/secret.txt",
                               "dangling_in",
                               "dangling_out",
                               "loop_a",
                               "missing.txt",
                               "in/missing/f",
                               "plain.txt/x",
                               "vorda_data.db",
                               "./VORDA_AREA_STUDY.DB-WAL",
                               "Vorda_Data.DB",
                               "db_link",
                               "alias/../vorda_data.db",
                               "../plain.txt",
                               "/etc/passwd",
                               "",
                               std::string(300, 'n'),
                               std::string("plain.txt\0x", 11)};
  const files::UniqueFd root_fd = open_root(root.path());
  ASSERT_TRUE(root_fd);
  // A name reached with a link on the way is never reported as walked beneath the root.
  const std::set<std::string> through_links = {"alias/file.txt", "file_link", "absolute_link"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto route = Route::beneath;
    auto ours = open_data_file(root.path(), root_fd.get(), text, 0, &route);
    auto rule = open_by_rule(text);
    ASSERT_EQ(bool(ours), bool(rule)) << (ours ? rule.error() : ours.error());
    if (ours) {
      EXPECT_EQ(identity(*ours), identity(*rule));
    } else {
      EXPECT_EQ(ours.error(), rule.error());
    }
    if (through_links.count(text)) {
      EXPECT_EQ(route, Route::judged);
    }
    // What was walked beneath, a stat of the same text finds again.
    if (ours && route == Route::beneath) {
      struct stat info {};
      const auto spelled = beneath_spelling(text);
      ASSERT_TRUE(spelled && stat_spelled_beneath(root_fd.get(), *spelled, info));
      EXPECT_EQ(std::pair(info.st_dev, info.st_ino), identity(*ours));
    }
  }
}

// A kept descriptor outlives its folder when the user removes the root and a new one is made
// at its place: the files of the new folder are still found.
TEST(OpenDataFile, FindsTheFilesOfARootMadeAnewAtItsPlace) {
  testkit::TempDir base;
  const fs::path root = base.path() / "root";
  fs::create_directory(root);
  const files::UniqueFd kept = open_root(root);
  ASSERT_TRUE(kept);
  fs::remove_all(root);
  fs::create_directory(root);
  std::ofstream(root / "tile.bin") << "new";
  auto opened = open_data_file(root, kept.get(), "tile.bin");
  ASSERT_TRUE(opened) << opened.error();
  char byte = 0;
  EXPECT_EQ(::read(opened->get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'n');
  EXPECT_EQ(open_data_file(root, kept.get(), "gone.bin").error(), "No such file or directory");
  EXPECT_TRUE(open_data_file(root, -1, "tile.bin"));
}

TEST(Placement, SameBelowAndSiblings) {
  struct Case {
    const char* folder;
    const char* path;
    Placement expected;
  };
  const Case cases[] = {
      {"/data/doro", "/data/doro", Placement::same},
      {"/data/doro/", "/data/./doro", Placement::same},
      {"/data/doro", "/data/doro/maps", Placement::below},
      {"/data/doro", "/data/doro2", Placement::outside},
      {"/data/doro", "/data", Placement::outside},
      {"/data/doro", "/data/doro/../x", Placement::outside},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_lexically(c.folder, c.path), c.expected) << c.folder << " " << c.path;
}

TEST(Placement, FoldersCompareAsWrittenAndThroughLinks) {
  testkit::TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  EXPECT_TRUE(same_folder(dir.path() / "alias", dir.path() / "real/"));
  EXPECT_TRUE(strictly_below(dir.path() / "real", dir.path() / "alias/new"));
  EXPECT_FALSE(strictly_below(dir.path() / "real", dir.path() / "alias"));
  EXPECT_FALSE(same_folder(dir.path() / "real", dir.path() / "real2"));
  // Folders that do not exist yet are compared as written.
  EXPECT_TRUE(strictly_below("/nowhere/a", "/nowhere/a/b"));
}

TEST(ParentSteps, ScansByComponent) {
  EXPECT_TRUE(has_parent_component("a/../b", "/"));
  EXPECT_TRUE(has_parent_component("..", "/"));
  EXPECT_FALSE(has_parent_component("a..b/c", "/"));
  EXPECT_FALSE(has_parent_component("a\\..\\b", "/"));
  EXPECT_TRUE(has_parent_component("a\\..\\b", "/\\"));
  EXPECT_FALSE(climbs_above_start("a/../b", "/"));
  EXPECT_FALSE(climbs_above_start("./a/./..", "/"));
  EXPECT_TRUE(climbs_above_start("a/../../b", "/"));
  EXPECT_TRUE(climbs_above_start("../a", "/"));
}

}  // namespace
}  // namespace vorda::paths
