/*
 * Runs a queued move in a separate process, kills that process while files are still being copied,
 * then starts the data layer in the test's own process and expects the move to finish. The two
 * processes share only the folders on disk and the inherited environment. The checks between kill
 * and restart pin down what the restart depends on: a complete source, an unchanged record and no
 * saved location.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "data_dir/data_root.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"

extern char** environ;

namespace vorda::data_dir::test {
namespace {

using testkit::TestApp;

struct TreeFile {
  fs::path relative;
  std::uint64_t size;
  unsigned salt;
};

std::vector<TreeFile> make_tree(const fs::path& root) {
  std::vector<TreeFile> files;
  // Even numbers go to poi-data and odd ones to map-tiles, and each size differs by a byte, so
  // mixed-up files fail on length too.
  for (unsigned i = 0; i < 40; ++i)
    files.push_back({fs::path(i % 2 ? "map-tiles" : "poi-data") / fmt::format("part-{}.bin", i),
                     256 * 1024 + i, i});
  files.push_back({"routing-tiles/big.tar", 32ull << 20, 99});
  files.push_back({"vorda_data.db", 12345, 7});
  for (const auto& f : files) write_pattern_file(root / f.relative, f.size, f.salt);
  return files;
}

std::size_t regular_files_below(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  // The error-code overloads matter because the child may not have created the folder yet: that
  // counts as 0 instead of throwing.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

TEST(InterruptedMove, AProcessKilledDuringTheCopyRepeatsTheMoveAtTheNextStart) {
  TestApp t;  // sets HOME and the XDG folders, which the child process inherits
  const fs::path from = default_root(t);
  const fs::path to = t.home() / "bigger-disk" / "doro";
  const auto files = make_tree(from);
  queue_move(t, from, to);
  const auto pending = maybe_read_file(config_dir(t) / "pending-migration.json");

  pid_t child = 0;
  char* argv[] = {const_cast<char*>(VORDA_MOVE_CHILD), nullptr};
  ASSERT_EQ(posix_spawn(&child, VORDA_MOVE_CHILD, nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (regular_files_below(to) < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exited child that nobody has waited for still accepts a signal, so only the wait status
  // shows that the kill ended it.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the move ended before it could be interrupted";

  // Half-way: the old root whole, the move still queued, nothing switched.
  ASSERT_LT(regular_files_below(to), files.size());
  for (const auto& f : files) EXPECT_TRUE(has_pattern(from / f.relative, f.size, f.salt));
  EXPECT_EQ(maybe_read_file(config_dir(t) / "pending-migration.json"), pending);
  EXPECT_FALSE(fs::exists(config_dir(t) / "data-location.txt"));
  // A file cut short, as a kill in the middle of a write leaves it.
  for (const auto& f : files) {
    // If part-0.bin has arrived, its 262144 bytes become 131072, so a restart that kept existing
    // files would fail the pattern check below.
    if (fs::exists(to / f.relative)) {
      fs::resize_file(to / f.relative, f.size / 2);
      break;
    }
  }

  // The next start runs the whole move again.
  ASSERT_TRUE(startup::start_data_layer(t.app()));
  ASSERT_TRUE(wait_for_move_end(t));
  auto events = migration_events(t);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "migration-done {}");
  for (const auto& f : files)
    EXPECT_TRUE(has_pattern(to / f.relative, f.size, f.salt)) << f.relative;
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(*data_root(t.app()), to);
  EXPECT_EQ(maybe_read_file(config_dir(t) / "data-location.txt"), to.string());
}

}  // namespace
}  // namespace vorda::data_dir::test
