/*
 * Tests the file helpers against real temporary folders: descriptor ownership, whole-file reads,
 * replacement through a temporary file, and tree listing. The replacement tests check both the
 * target's content and the names left in its folder, since a stray temporary is as much a failure
 * as a damaged target. The walking tests plant links and a locked folder to show what is visited
 * and what is passed over. Expected error texts are the system's own, as Linux words them.
 */
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "testkit/test_app.h"

namespace vorda::files {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no particular order, and callers compare
// whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_text(const fs::path& file, std::string_view text) {
  // The stream is a temporary that is flushed and closed at the end of this statement, so the text
  // can be read back right after the call.
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ErrnoText, IsTheSystemsOwnText) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text(EISDIR), "Is a directory");
  // A number the system does not know still gives a text that contains the number.
  EXPECT_EQ(errno_text(99999), "Unknown error 99999");
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  testkit::TempDir dir;
  write_text(dir.path() / "f", "x");
  // Declared outside the block so that the descriptor's number can still be tested after its
  // owners are gone.
  int raw = -1;
  {
    auto fd = open_fd(dir.path() / "f", O_RDONLY);
    ASSERT_TRUE(fd) << fd.error();
    raw = fd->get();
    // FD_CLOEXEC is 1 on Linux, so the masked flag is 1 when the descriptor will be closed on
    // exec.
    EXPECT_GE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 1);
    UniqueFd moved = std::move(*fd);
    // The moved-from owner must be empty. If both held the number, it would be closed twice, and
    // the second close could hit an unrelated file that had been given the same number.
    EXPECT_FALSE(*fd);
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner

  auto fd = open_fd(dir.path() / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  // After release the caller has to close the descriptor, as the test does below.
  int kept = fd->release();
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // released: still open
  ::close(kept);
  EXPECT_EQ(open_fd(dir.path() / "missing", O_RDONLY).error(), "No such file or directory");
}

TEST(ReadFile, WholeContentMissingAndFolders) {
  testkit::TempDir dir;
  // 300,003 bytes in all, with a distinct ending, so a read that stopped early or lost the tail
  // would show.
  std::string big(300'000, 'a');
  big += "end";
  write_text(dir.path() / "big", big);
  EXPECT_EQ(*read_file(dir.path() / "big"), big);
  EXPECT_EQ(read_file(dir.path() / "missing").error(), "No such file or directory");
  // Two layers of result: the outer one says that nothing went wrong, the empty inner one that
  // there is no file.
  auto absent = read_file_if_present(dir.path() / "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Linux lets a folder be opened for reading and fails at the read itself, so this error comes
  // from the second step.
  EXPECT_EQ(read_file(dir.path()).error(), "Is a directory");
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNoTemporary) {
  testkit::TempDir dir;
  auto file = dir.path() / "settings.json";
  write_text(file, "old content that is longer");
  // The old text is longer than "new", so a write over it in place without truncating would leave
  // a tail.
  for (auto durability : {Durability::none, Durability::fsync}) {
    // replace_file returns a failure or nothing, so false means success here.
    EXPECT_FALSE(replace_file(file, "new", {.durability = durability}));
    EXPECT_EQ(*read_file(file), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
  EXPECT_FALSE(replace_file(file, "private", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReplaceFile, AFailureAtAnyStepLeavesTheOldFile) {
  testkit::TempDir dir;
  auto file = dir.path() / "data.db";
  write_text(file, "old");

  // The callback writes four bytes and then reports an error of its own. That text must reach the
  // caller unchanged, and the half-written temporary must go.
  auto failed = replace_file(file, {}, [](int fd) -> Status {
    (void)write_all(fd, std::string_view("half"));
    return err("source broke");
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceStep::write);
  EXPECT_EQ(failed->text, "source broke");
  EXPECT_EQ(*read_file(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.db"});

  // A folder in the target's place cannot be renamed over: the rename step fails.
  auto folder = dir.path() / "taken";
  fs::create_directories(folder / "inner");
  // Here the temporary is already written when the step fails, so the listing below also shows
  // that it is removed after a failed rename.
  failed = replace_file(folder, "x", {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceStep::rename);
  EXPECT_EQ(failed->text, "Is a directory");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.db", "taken"}));

  // The temporary belongs in the target's folder, so a missing folder already stops the first
  // step.
  failed = replace_file(dir.path() / "no-such-folder" / "f", "x", {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, ReplaceStep::create);
  EXPECT_EQ(failed->text, "No such file or directory");
}

// Eight threads replace the same file ten times each. If two of them shared a temporary name,
// their letters could mix, or one could rename or remove the other's file.
TEST(ReplaceFile, TemporaryNamesDoNotCollide) {
  testkit::TempDir dir;
  auto file = dir.path() / "shared.txt";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      // Each thread has its own letter, from 'a' to 'h', so the first character of the result
      // identifies the writer that came last.
      std::string content(100'000, static_cast<char>('a' + i));
      for (int round = 0; round < 10; ++round) EXPECT_FALSE(replace_file(file, content, {}));
    });
  for (auto& w : writers) w.join();
  // Each write was whole: one writer's content from start to end.
  auto content = *read_file(file);
  ASSERT_EQ(content.size(), 100'000u);
  // Each character must equal the first one; which thread wins is left open.
  EXPECT_EQ(std::count(content.begin(), content.end(), content.front()), 100'000);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
}

TEST(WalkTree, VisitsEverythingWithoutFollowingLinks) {
  testkit::TempDir dir, outside;
  fs::create_directories(dir.path() / "a" / "b");
  write_text(dir.path() / "a" / "b" / "f", "12345");
  write_text(outside.path() / "big", std::string(1000, 'x'));
  fs::create_directory_symlink(outside.path(), dir.path() / "link");
  std::map<std::string, char> seen;
  ASSERT_TRUE(walk_tree(dir.path(), OnError::fail, [&](const fs::path& p, const struct stat& st) {
    // The link is tested as a link and not as the folder it leads to, so st has to describe the
    // entry itself. Whatever is neither link nor folder counts as 'f'.
    char kind = S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
    seen[p.lexically_relative(dir.path()).string()] = kind;
  }));
  // The starting folder itself is not reported, and "link/big" is missing because the walk does
  // not enter the link.
  EXPECT_EQ(seen,
            (std::map<std::string, char>{{"a", 'd'}, {"a/b", 'd'}, {"a/b/f", 'f'}, {"link", 'l'}}));
}

TEST(WalkTree, AnUnreadableFolderIsSkippedOrFails) {
  // Root ignores permission bits, so the folder below would be readable and the expected failure
  // would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "locked");
  write_text(dir.path() / "locked" / "hidden", "x");
  write_text(dir.path() / "open", "x");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  int visited = 0;
  auto count = [&](const fs::path&, const struct stat&) { ++visited; };
  EXPECT_TRUE(walk_tree(dir.path(), OnError::skip, count));
  // The locked folder is still counted, since examining it needs access to its parent alone. The
  // file within it is not.
  EXPECT_EQ(visited, 2);  // "locked" itself and "open"
  auto failed = walk_tree(dir.path(), OnError::fail, count);
  EXPECT_FALSE(failed);
  if (!failed) {
    EXPECT_EQ(failed.error(), "Permission denied");
  }
  // The same choice holds for a starting folder that does not exist: an error with fail, an empty
  // walk with skip.
  EXPECT_FALSE(walk_tree(dir.path() / "missing", OnError::fail, count));
  EXPECT_TRUE(walk_tree(dir.path() / "missing", OnError::skip, count));
  // Gives the permissions back so that the temporary folder and its content can be deleted.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(FolderEntries, OneLevelLinksAsThemselvesAndNothingForAFolderThatCannotBeOpened) {
  testkit::TempDir dir, outside;
  fs::create_directories(dir.path() / "a" / "b");
  write_text(dir.path() / "f", "x");
  write_text(outside.path() / "beyond", "x");
  fs::create_directory_symlink(outside.path(), dir.path() / "link");
  std::vector<std::string> names;
  for (const fs::path& entry : folder_entries(dir.path())) {
    // Entries come as full paths below the folder that was asked for, not as bare names.
    EXPECT_EQ(entry.parent_path(), dir.path());
    names.push_back(entry.filename().string());
  }
  std::sort(names.begin(), names.end());
  // Neither "a/b" nor "link/beyond" appears: the listing goes one level deep and gives the link as
  // an entry.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "f", "link"}));
  EXPECT_TRUE(folder_entries(dir.path() / "missing").empty());
  // A regular file cannot be opened as a folder and gives an empty list too, so callers cannot
  // tell it from an empty folder.
  EXPECT_TRUE(folder_entries(dir.path() / "f").empty());
}

}  // namespace
}  // namespace vorda::files
