// One process to a data root: a second one, here a core of its own with its own open of the
// lock file as another process would have, is turned away before it opens the databases or
// moves anything.

#include <gtest/gtest.h>

#include "data_dir/data_root.h"
#include "data_dir/root_lock.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"
#include "support/file_lock.h"

namespace vorda::data_dir::test {
namespace {

using testkit::TestApp;

// The lock of `root` as another process holds it.
files::FileLock hold(const fs::path& root) {
  fs::create_directories(root);
  auto taken = files::FileLock::try_take(root / kRootLockName);
  EXPECT_TRUE(taken && *taken);
  return std::move(**taken);
}

bool held_by_someone(const fs::path& root) {
  auto taken = files::FileLock::try_take(root / kRootLockName);
  return taken && !*taken;
}

TEST(RootLock, ARootOpenInOneCoreIsRefusedToAnotherAndNeverPublishedThere) {
  TestApp first;
  ASSERT_TRUE(startup::start_data_layer(first.app()));
  const fs::path root = default_root(first);
  EXPECT_TRUE(held_by_someone(root));
  // The same process claims its root again, under any spelling, without a second lock.
  fs::create_directory_symlink(root, first.home() / "root-link");
  for (const fs::path& spelling : {root, root / ".", first.home() / "root-link"}) {
    auto again = claim_data_root(first.app(), spelling);
    ASSERT_TRUE(again) << spelling;
    EXPECT_FALSE(*again) << spelling;
  }

  // A second core whose saved location is the same root.
  TestApp second;
  write_file(config_dir(second) / "data-location.txt", root.string());
  auto started = startup::start_data_layer(second.app());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), root_in_use_text(root));
  EXPECT_EQ(started.error(),
            "The data directory " + root.string() + " is in use by another Vorda Doro process");
  EXPECT_FALSE(data_root(second.app()));
  EXPECT_FALSE(fs::exists(default_root(second)));
}

TEST(RootLock, AQueuedMoveWaitsForNoneAndStartsOnlyWhenItsRootIsFree) {
  TestApp t;
  const fs::path from = default_root(t);
  const fs::path to = t.home() / "new-place";
  write_file(from / "map-tiles" / "a.pmtiles", "tiles");
  queue_move(t, from, to);
  const auto other = hold(from);

  auto started = startup::start_data_layer(t.app());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), root_in_use_text(from));
  EXPECT_TRUE(fs::exists(config_dir(t) / "pending-migration.json"));
  EXPECT_FALSE(fs::exists(to));
  EXPECT_TRUE(migration_events(t).empty());
}

TEST(RootLock, AMoveIntoAnotherProcesssRootCopiesAndRemovesNothingThere) {
  TestApp t;
  const fs::path from = default_root(t);
  const fs::path to = t.home() / "their-root";
  write_file(from / "vorda_data.db", "records");
  write_file(from / "map-tiles" / "a.pmtiles", "tiles");
  write_file(to / "vorda_data.db", "their records");
  const auto other = hold(to);
  const auto theirs = snapshot(to);
  const auto ours = snapshot(from);
  queue_move(t, from, to);

  ASSERT_TRUE(startup::start_data_layer(t.app()));
  ASSERT_TRUE(wait_for_move_end(t));
  const std::string message = "Couldn't move your data: " + root_in_use_text(to);
  EXPECT_EQ(migration_events(t).back(),
            "migration-error " + json::dump(json::Json{{"message", message}}));
  EXPECT_EQ(snapshot(to), theirs);
  EXPECT_EQ(user_files(snapshot(from)), user_files(ours));
  EXPECT_EQ(*data_root(t.app()), from);
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
}

}  // namespace
}  // namespace vorda::data_dir::test
