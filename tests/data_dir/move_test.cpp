#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "data_dir/data_root.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"
#include "main/dispatcher.h"

namespace vorda::data_dir::test {
namespace {

using testkit::TestApp;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A fresh start of the program with a move queued from the default root to `to`.
class QueuedMove : public ::testing::Test {
 protected:
  void SetUp() override {
    from = default_root(t);
    to = t.home() / "new-place" / "doro";
    fs::create_directories(from);
    queue_move(t, from, to);
  }
  void run(const MoveHooks& hooks = {}) {
    ASSERT_TRUE(startup::start_data_layer(t.app(), hooks));
    ASSERT_TRUE(wait_for_move_end(t));
  }
  std::string progress(std::uint64_t done, std::uint64_t total) {
    return fmt::format(R"(migration-progress {{"done":{},"total":{}}})", done, total);
  }
  std::vector<std::string> main_scripts() {
    return static_cast<shell::HeadlessWindow*>(t.shell().window("main"))->scripts();
  }

  TestApp t;
  fs::path from, to;
};

TEST_F(QueuedMove, ARootWithOneLargeFileMovesWithTwoProgressEvents) {
  write_pattern_file(from / "map-tiles" / "world.pmtiles", 20 * kMiB);
  run();
  const auto total = 20 * kMiB;
  EXPECT_EQ(migration_events(t),
            (std::vector<std::string>{progress(total, total), progress(total, total),
                                      "migration-done {}"}));
  EXPECT_TRUE(has_pattern(to / "map-tiles" / "world.pmtiles", total));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(maybe_read_file(config_dir(t) / "data-location.txt"), to.string());
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
  EXPECT_EQ(*data_root(t.app()), to);
  EXPECT_TRUE(fs::is_directory(to / "poi-data"));
  EXPECT_EQ(main_scripts(), std::vector<std::string>{"window.location.reload()"});
}

TEST_F(QueuedMove, AnEmptyRootSendsZeroProgressBeforeAndAfterTheCopy) {
  run();
  EXPECT_EQ(migration_events(t),
            (std::vector<std::string>{progress(0, 0), progress(0, 0), "migration-done {}"}));
  EXPECT_EQ(*data_root(t.app()), to);
}

TEST_F(QueuedMove, ProgressFollowsTheEightMebibyteRule) {
  // 3 MiB files: an event after the file that passes 8 MiB since the last one, and at the end.
  for (int i = 0; i < 6; ++i) write_pattern_file(from / fmt::format("f{}", i), 3 * kMiB, i);
  run();
  auto events = migration_events(t);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], progress(9 * kMiB, 18 * kMiB));
  EXPECT_EQ(events[1], progress(18 * kMiB, 18 * kMiB));
  EXPECT_EQ(events[2], progress(18 * kMiB, 18 * kMiB));
}

TEST_F(QueuedMove, ASizeMismatchRollsBackOnlyTheKnownEntriesTheMoveMade) {
  write_pattern_file(from / "routing-tiles" / "0" / "tile.gph", 1000);
  write_file(from / "vorda_data.db", "records");
  write_file(from / "notes.txt", "the user's own file");
  // Already in the new folder before the move: neither is the move's to delete.
  write_file(to / "holiday.jpg", "photo");
  write_file(to / "alerts.db", "someone else's alerts");
  const auto old_root = snapshot(from);

  MoveHooks hooks;
  hooks.after_copy = [](const fs::path&, const fs::path& target) {
    fs::resize_file(target / "routing-tiles" / "0" / "tile.gph", 999);
  };
  run(hooks);

  const std::string message = "Couldn't move your data: size mismatch for " +
                              (to / "routing-tiles" / "0" / "tile.gph").string() + ": 1000 vs 999";
  auto events = migration_events(t);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "migration-error " + json::dump(json::Json{{"message", message}}));
  EXPECT_EQ(snapshot(to), (std::vector<std::pair<std::string, std::string>>{
                              {"alerts.db", "someone else's alerts"},
                              {"holiday.jpg", "photo"},
                              {"notes.txt", "the user's own file"}}));
  EXPECT_FALSE(fs::exists(to / "routing-tiles"));
  EXPECT_EQ(maybe_read_file(config_dir(t) / "migration-error.txt"), message);
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
  EXPECT_FALSE(fs::exists(config_dir(t) / "data-location.txt"));
  EXPECT_EQ(user_files(snapshot(from)), old_root);
  EXPECT_EQ(*data_root(t.app()), from);
  EXPECT_EQ(main_scripts(), std::vector<std::string>{"window.location.reload()"});
  EXPECT_EQ(t.invoke("take_migration_error").value, message);
}

TEST_F(QueuedMove, AFailureWhenTheTargetIsAlreadyTheSavedRootDeletesNothingThere) {
  write_file(from / "vorda_data.db", "old records");
  write_file(to / "vorda_data.db", "records");
  write_file(config_dir(t) / "data-location.txt", to.string());
  MoveHooks hooks;
  hooks.after_copy = [](const fs::path&, const fs::path& target) {
    write_file(target / "vorda_data.db", "short");
  };
  run(hooks);
  auto events = migration_events(t);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().starts_with("migration-error ")) << events.back();
  EXPECT_EQ(maybe_read_file(to / "vorda_data.db"), "short");
  EXPECT_TRUE(fs::is_directory(to / "map-tiles"));
  EXPECT_FALSE(fs::exists(config_dir(t) / "migration-error.txt"));
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
  EXPECT_EQ(*data_root(t.app()), to);
}

TEST_F(QueuedMove, ATargetThatIsTheOldRootThroughALinkIsNeverTouched) {
  write_file(from / "vorda_data.db", "records");
  write_pattern_file(from / "map-tiles" / "a.pmtiles", 4096);
  fs::remove(config_dir(t) / "pending-migration.json");
  const auto link = t.home() / "root-link";
  fs::create_directory_symlink(from, link);
  queue_move(t, from, link);
  const auto before = snapshot(from);
  run();
  auto events = migration_events(t);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().starts_with("migration-error ")) << events.back();
  EXPECT_EQ(user_files(snapshot(from)), before);
  EXPECT_EQ(*data_root(t.app()), from);
}

TEST_F(QueuedMove, CommandsWaitForTheDataLayerUntilTheMoveEnds) {
  write_pattern_file(from / "poi-data" / "places.db", 100);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> copied;
  bool on_io_worker = true;
  MoveHooks hooks;
  hooks.after_copy = [&](const fs::path&, const fs::path&) {
    // A paused move must not hold one of the few I/O workers.
    on_io_worker = t.app().runtime().io().get_executor().running_in_this_thread();
    copied.set_value();
    released.wait();
  };
  ASSERT_TRUE(startup::start_data_layer(t.app(), hooks));
  copied.get_future().wait();
  EXPECT_FALSE(on_io_worker);

  EXPECT_EQ(t.invoke("get_data_directory").value, "");
  EXPECT_EQ(t.invoke("migration_status").value, true);
  EXPECT_EQ(t.invoke("data_dir_override_supported").value, true);
  EXPECT_EQ(t.invoke("storage_add_pin", R"({"dataJson":"{}"})").text,
            commands::state_not_managed("storage_add_pin"));
  EXPECT_EQ(t.invoke("area_study_exec", R"({"sql":"SELECT 1"})").text,
            commands::state_not_managed("area_study_exec"));
  EXPECT_EQ(
      t.call("set_data_directory", {{"newPath", (t.home() / "x").string()}, {"migrate", true}})
          .text,
      kStillInitializing);

  release.set_value();
  ASSERT_TRUE(wait_for_move_end(t));
  EXPECT_EQ(t.invoke("get_data_directory").value, to.string());
  EXPECT_EQ(t.invoke("migration_status").value, false);
  EXPECT_TRUE(has_pattern(to / "poi-data" / "places.db", 100));
}

}  // namespace
}  // namespace vorda::data_dir::test
