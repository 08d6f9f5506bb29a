#include "support/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "testkit/test_app.h"

extern char** environ;

namespace vorda::files {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeAndFreeOnceItGoes) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "root.lock";
  {
    auto first = FileLock::try_take(path);
    ASSERT_TRUE(first && *first) << (first ? "held" : first.error());
    EXPECT_TRUE((*first)->made_file());
    // Another open of the same file, as another process would make, is turned away at once.
    auto second = FileLock::try_take(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }
  auto again = FileLock::try_take(path);
  ASSERT_TRUE(again && *again);
  EXPECT_FALSE((*again)->made_file());
}

TEST(FileLock, AProgramStartedMeanwhileNeverKeepsTheLock) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "root.lock";
  pid_t child = 0;
  {
    auto held = FileLock::try_take(path);
    ASSERT_TRUE(held && *held);
    // A child inherits every descriptor that is not closed on exec, and with it the lock.
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  auto after = FileLock::try_take(path);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after) << "the child kept the lock";
}

TEST(FileLock, ALinkAtTheNameIsNeitherFollowedNorLocked) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  const fs::path path = dir.path() / "root.lock";
  fs::create_symlink(target, path);
  auto taken = FileLock::try_take(path);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace vorda::files
