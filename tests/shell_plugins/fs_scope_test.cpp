/*
 * Checks how FsScope decides whether a page may read or write a path, using folders that the
 * FsFolders fixture sets up on disk. Apart from one test with rules of its own, each scope is
 * built from the configured rules plus those folders. Paths go through resolve(), by way of
 * judge() where the whole answer is compared as text, so a reworded refusal fails here too. Links
 * are made before the first question is asked, because the expected answers depend on where they
 * point.
 */
#include "shell/plugins/fs_scope.h"

#include <gtest/gtest.h>

#include "config/capabilities.h"
#include "fs_fixture.h"
#include "testkit/files.h"

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;
using testing::FsFolders;

class FsScopeTest : public FsFolders {
 protected:
  // "ok" or the refusal's text, for one path the page names.
  std::string judge(const FsScope& scope, const std::string& path, Access access,
                    LastPart last = LastPart::follow) {
    // No base directory is given, so the path has to be absolute to get as far as the rules.
    auto r = scope.resolve(path, std::nullopt, last, access);
    return r ? "ok" : r.error();
  }
  // A refusal quotes the path as the page spelled it, not where it leads, so the expected text is
  // built from the unresolved path.
  std::string forbidden(const fs::path& p) { return "forbidden path: " + p.string(); }
};

TEST_F(FsScopeTest, ThePathTableOfTheBuiltInScope) {
  FsScope scope(config::fs_scope(), folders);
  const auto data = folders.app_data, cache = folders.app_cache, local = folders.app_local_data;
  fs::create_directories(cache / "webkitgtk");
  // The three links run in three directions: out of the scope, from an allowed folder into a
  // denied one, and from outside back into an allowed one.
  fs::create_symlink("/etc", data / "etc-link");
  fs::create_symlink(cache / "webkitgtk", data / "web-link");
  fs::create_symlink(data, top / "outside-link-to-data");
  // Joining with / keeps ".." steps as written, so they reach the scope unresolved. In data /
  // "missing/../etc-link/passwd" the first name does not exist, yet the scope has to drop
  // "missing/..", still follow etc-link and arrive at /etc/passwd, which is refused. If links were
  // no longer followed after the first absent name, this row would wrongly pass as a path below
  // data.
  struct Case {
    fs::path path;
    Access access;
    bool allowed;
  } cases[] = {
      {data, Access::read, true},
      {data / "notes.txt", Access::write, true},
      {data / "deep/er/file", Access::write, true},
      {local / "maps/x.pmtiles", Access::read, true},
      {folders.app_log / "today.log", Access::read, true},
      {cache / "webkitgtk-other/x", Access::read, true},  // a sibling of the denied folder
      {data / "../elsewhere", Access::read, false},
      {data / "sub/../../elsewhere", Access::read, false},
      {"/etc/passwd", Access::read, false},
      {data / "etc-link/passwd", Access::read, false},             // a link out
      {data / "web-link/Cookies", Access::read, false},            // a link into WebKit's data
      {data / "missing/../etc-link/passwd", Access::read, false},  // behind a name not there yet
      {data / "missing/../web-link/Cookies", Access::write, false},
      {cache / "webkitgtk", Access::read, false},
      {cache / "webkitgtk/Cache", Access::write, false},
      {local / "webkitgtk/x", Access::write, false},
      {top / "outside-link-to-data/ok.txt", Access::read, true},  // judged where it points
      {home / ".config", Access::read, false},
      {fs::path(data.string() + "2") / "x", Access::read, false},  // a sibling whose name extends
      {fs::path(data.parent_path() / "RUZ.IROZIDAVO.ZEVIVIR") / "x", Access::read, false},
      {folders.resource / "engine_host/host.js", Access::read, true},
      {folders.resource / "engine_host/host.js", Access::write, false},
      {folders.resource, Access::read, false},  // "$RESOURCE/**" is strictly below
      // Nor is the folder itself below it when a last ".." or "." step leaves a separator.
      {folders.resource / "engine_host/..", Access::read, false},
      {folders.resource / "missing/..", Access::read, false},
      {folders.resource / ".", Access::read, false},
      {cache / "webkitgtk/Cache/..", Access::read, false},
      {data / "sub/..", Access::read, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Comparing the text instead of a bool also tells a refusal by the rules from one with another
    // cause, such as a relative path.
    EXPECT_EQ(judge(scope, c.path.string(), c.access), c.allowed ? "ok" : forbidden(c.path));
  }
}

TEST_F(FsScopeTest, RefusesNulRelativePathsAndUnknownBaseDirectories) {
  FsScope scope(config::fs_scope(), folders);
  // The length 18 counts the leading NUL and the 17 characters after it; without it the literal
  // would end at the NUL and add nothing. Cut at the NUL, the path would read as app_data/a, which
  // is allowed, so the whole string has to be refused.
  std::string with_nul = (folders.app_data / "a").string() + std::string("\0/../../etc/passwd", 18);
  EXPECT_EQ(judge(scope, with_nul, Access::read), "forbidden path: the path holds a NUL character");
  EXPECT_EQ(judge(scope, "notes.txt", Access::read), "the path must be absolute: notes.txt");
  // With a base directory the path must be relative, and the answer is the joined absolute path,
  // ready for use.
  auto relative = scope.resolve("sub/notes.txt", "$APPDATA", LastPart::follow, Access::write);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(*relative, folders.app_data / "sub/notes.txt");
  // A last ".." step names the folder itself, without a separator after it.
  auto folder = scope.resolve("sub/..", "$APPDATA", LastPart::follow, Access::read);
  ASSERT_TRUE(folder) << folder.error();
  // native() compares the exact characters, so a separator left at the end would fail here.
  EXPECT_EQ(folder->native(), folders.app_data.native());
  // The base name is accepted without its leading $ as well.
  EXPECT_TRUE(scope.resolve("notes.txt", "APPLOG", LastPart::follow, Access::read));
  // A known base does not settle the matter: the joined path is still judged, and two steps up
  // lead out of app_data.
  EXPECT_FALSE(scope.resolve("../../x", "$APPDATA", LastPart::follow, Access::read));
  // With std::filesystem, joining a base and an absolute path drops the base, which would give
  // plain /etc/passwd. The scope refuses such a path with a text of its own.
  EXPECT_EQ(scope.resolve("/etc/passwd", "$APPDATA", LastPart::follow, Access::read).error(),
            "the path must be relative to $APPDATA: /etc/passwd");
  EXPECT_EQ(scope.resolve("x", "$HOME", LastPart::follow, Access::read).error(),
            "unknown base directory $HOME");
}

// The folders are inserted as literals: characters of HOME that look like patterns match only
// themselves.
TEST_F(FsScopeTest, GlobCharactersInHomeAreLiterals) {
  // The first set of folders is taken down and another made with pattern characters in the home
  // name; the scope must be built after that, from the new folders. GoogleTest calls TearDown()
  // again after the body, for this second set.
  TearDown();
  make("h*[a]?");
  FsScope scope(config::fs_scope(), folders);
  EXPECT_EQ(judge(scope, (folders.app_data / "x").string(), Access::read), "ok");
  // The twin has the same tail as app_data under a different home name. If * and ? were still
  // wildcards, "zz" and "Q" would fill them and h*[a]? would match hzz[a]Q.
  auto twin = top / "hzz[a]Q" / folders.app_data.lexically_relative(home) / "x";
  fs::create_directories(twin.parent_path());
  EXPECT_EQ(judge(scope, twin.string(), Access::read), forbidden(twin));
  auto other = top / "ha" / folders.app_data.lexically_relative(home) / "x";
  EXPECT_EQ(judge(scope, other.string(), Access::read), forbidden(other));
}

TEST_F(FsScopeTest, StarStaysInOnePartAndDenyWins) {
  shell::PathScope custom;
  custom.allow = {"$APPDATA/*.txt", "$APPDATA/open/**"};
  custom.deny = {"$APPDATA/open/secret", "$APPDATA/open/secret/**"};
  FsScope scope(custom, folders);
  const auto data = folders.app_data;
  // allows() is asked directly here, without the steps of resolve(). The * covers "a" but not
  // "sub/a", and the ending is compared with its case, so a.TXT is refused.
  EXPECT_TRUE(scope.allows(data / "a.txt", Access::read));
  EXPECT_FALSE(scope.allows(data / "sub/a.txt", Access::read));
  EXPECT_FALSE(scope.allows(data / "a.TXT", Access::read));
  EXPECT_TRUE(scope.allows(data / "open/x/y", Access::write));
  EXPECT_FALSE(scope.allows(data / "open", Access::read));
  EXPECT_FALSE(scope.allows(data / "open/secret", Access::read));
  EXPECT_FALSE(scope.allows(data / "open/secret/key", Access::read));
}

// The core's own files at the top of both roots (the default one and a data root moved below
// $APPDATA), by every spelling and through links, for every access; the roots themselves only
// for a write. What lies beside or below them stays usable.
TEST_F(FsScopeTest, TheCoreOwnFilesAndTheRootsAreOutOfReach) {
  const auto local = folders.app_local_data, data = folders.app_data;
  const auto moved = data / "moved-root";
  fs::create_directories(moved);
  // Declared before the scope that receives its address, so it is destroyed after the scope.
  SetOnce<fs::path> data_root;
  data_root.set(moved);
  FsScope scope(config::fs_scope(), folders, &data_root);
  // Only these three files are written in each root. The rows for -shm, -journal and the lock file
  // name files not created here, so a name is refused whether or not it exists.
  for (const auto& root : {local, moved}) {
    for (const char* name : {"vorda_data.db", "vorda_data.db-wal", "vorda_area_study.db"})
      testkit::write_file(root / name, name);
    fs::create_directories(root / "map-tiles");
  }
  fs::create_symlink(local / "vorda_data.db", data / "db-link");
  fs::create_symlink(moved / "vorda_data.db-wal", data / "wal-link");
  fs::create_symlink(local, data / "root-link");
  // Every row pairs a read with follow and a write with as_is. The access alone can change the
  // answer: local passes for a read and is refused for a write, and root-link, which points at
  // local, behaves the same. The guarded names count directly in a root, with anything below them,
  // so vorda_data.db-wal/below is refused while map-tiles/vorda_data.db is allowed. A longer name
  // such as vorda_data.db.bak is an ordinary file.
  struct Case {
    fs::path path;
    Access access;
    LastPart last;
    bool allowed;
  } cases[] = {
      {local / "vorda_data.db", Access::read, LastPart::follow, false},
      {local / "vorda_data.db-wal", Access::write, LastPart::as_is, false},
      {local / "VORDA_DATA.DB-SHM", Access::read, LastPart::follow, false},
      {local / "vorda_area_study.db-journal", Access::write, LastPart::as_is, false},
      {local / "map-tiles/../vorda_area_study.db", Access::read, LastPart::follow, false},
      {local / ".vorda-doro.lock", Access::write, LastPart::as_is, false},
      {local / "vorda_data.db-wal/below", Access::write, LastPart::as_is, false},
      {moved / "vorda_data.db", Access::read, LastPart::follow, false},
      {moved / "vorda_area_study.db-shm", Access::write, LastPart::as_is, false},
      {moved / ".vorda-doro.lock", Access::read, LastPart::follow, false},
      {data / "db-link", Access::read, LastPart::follow, false},
      {data / "db-link", Access::write, LastPart::as_is, false},   // the link, judged by its target
      {data / "wal-link", Access::write, LastPart::as_is, false},  // into the root in use
      {data / "root-link", Access::write, LastPart::as_is, false},
      {data / "root-link/vorda_data.db", Access::read, LastPart::follow, false},
      {local, Access::write, LastPart::as_is, false},
      {local / ".", Access::write, LastPart::as_is, false},
      {moved, Access::write, LastPart::as_is, false},
      {local / "webkitgtk/x", Access::read, LastPart::follow, false},  // WebKit's, as before
      {local, Access::read, LastPart::follow, true},
      {moved, Access::read, LastPart::follow, true},
      {data / "root-link", Access::read, LastPart::follow, true},
      {local / "map-tiles/vorda_data.db", Access::write, LastPart::as_is, true},
      {moved / "map-tiles/vorda_data.db-wal", Access::write, LastPart::as_is, true},
      {local / "vorda_data.db.bak", Access::write, LastPart::as_is, true},
      {local / "vorda_data.dbx", Access::read, LastPart::follow, true},
      {local / ".vorda-doro.lock2", Access::write, LastPart::as_is, true},
      {local / "map-tiles", Access::write, LastPart::as_is, true},
      {data / "notes.txt", Access::write, LastPart::as_is, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(judge(scope, c.path.string(), c.access, c.last),
              c.allowed ? "ok" : forbidden(c.path));
  }
  // Without the data root in use (a queued move runs), the default root is guarded still.
  FsScope early(config::fs_scope(), folders);
  EXPECT_EQ(judge(early, (local / "vorda_data.db").string(), Access::read),
            forbidden(local / "vorda_data.db"));
  // The table above refuses this same file. A scope that was not given the data root sees moved as
  // an ordinary folder below app_data, so its files are open to the page.
  EXPECT_EQ(judge(early, (moved / "vorda_data.db").string(), Access::read), "ok");
}

TEST_F(FsScopeTest, ReadableForOtherCallers) {
  FsScope scope(config::fs_scope(), folders);
  // The icon is not created here: the answer concerns the path, so a caller still has to handle a
  // file that cannot be opened.
  EXPECT_TRUE(resolve_readable(scope, (folders.app_local_data / "icon.png").string()));
  EXPECT_EQ(resolve_readable(scope, "/etc/passwd").error(), "forbidden path: /etc/passwd");
}

}  // namespace
}  // namespace vorda::shell::plugins
