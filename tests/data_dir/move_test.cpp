#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>

#include "data_dir/data_root.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"
#include "main/dispatcher.h"
#include "testkit/log_capture.h"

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

// The saved root already names the new folder (a move that ended before it could drop its
// record): the root in use is the new folder, so the record moves nothing and deletes nothing.
TEST_F(QueuedMove, ARecordWhoseTargetIsAlreadyTheSavedRootTouchesNothing) {
  write_file(from / "vorda_data.db", "old records");
  write_file(to / "vorda_data.db", "records");
  write_file(config_dir(t) / "data-location.txt", to.string());
  ASSERT_TRUE(startup::start_data_layer(t.app()));
  EXPECT_EQ(migration_events(t), std::vector<std::string>{});
  EXPECT_EQ(maybe_read_file(to / "vorda_data.db"), "records");
  EXPECT_EQ(maybe_read_file(from / "vorda_data.db"), "old records");
  EXPECT_FALSE(fs::exists(config_dir(t) / "migration-error.txt"));
  EXPECT_EQ(*data_root(t.app()), to);
}

// Copying a folder into itself through a link would destroy it: such a record is no move.
TEST_F(QueuedMove, ATargetThatIsTheOldRootThroughALinkIsNeverTouched) {
  write_file(from / "vorda_data.db", "records");
  write_pattern_file(from / "map-tiles" / "a.pmtiles", 4096);
  fs::remove(config_dir(t) / "pending-migration.json");
  const auto link = t.home() / "root-link";
  fs::create_directory_symlink(from, link);
  queue_move(t, from, link);
  const auto before = snapshot(from);
  ASSERT_TRUE(startup::start_data_layer(t.app()));
  EXPECT_EQ(migration_events(t), std::vector<std::string>{});
  EXPECT_EQ(user_files(snapshot(from)), before);
  EXPECT_EQ(*data_root(t.app()), from);
}

// A record planted in the configuration folder, by anything but this program: it moves what it
// names and deletes the original. Only a record the program could have written runs: from the
// data root this start uses, to an absolute folder away from it, each key once. Any other is no
// move, says why in the log and touches nothing.
TEST(PlantedMoves, OnlyAMoveOfTheRootInUseRuns) {
  struct Case {
    const char* name;
    // The record's text, given the default root (the root in use), the victim and a target.
    std::function<std::string(const std::string& root, const std::string& victim,
                              const std::string& loot)>
        record;
    // The reason in the log line; empty for a record that runs.
    std::function<std::string(const std::string& root, const std::string& victim)> refusal;
  };
  auto record = [](const std::string& from, const std::string& to) {
    return serialize({from, to, true});
  };
  const Case cases[] = {
      {"a folder of the user's",
       [&](auto&, auto& victim, auto& loot) { return record(victim, loot); },
       [](auto& root, auto& victim) {
         return "it moves " + victim + ", which is not the data directory in use " + root;
       }},
      {"a folder outside every scope",
       [&](auto&, auto& victim, auto& loot) { return record(victim + "/../secret", loot); },
       [](auto& root, auto& victim) {
         return "it moves " + victim + "/../secret, which is not the data directory in use " + root;
       }},
      {"a relative target", [&](auto& root, auto&, auto&) { return record(root, "rel/target"); },
       [](auto&, auto&) {
         return std::string("the new folder rel/target is not an absolute path");
       }},
      {"a target inside the root",
       [&](auto& root, auto&, auto&) { return record(root, root + "/map-tiles/inside"); },
       [](auto& root, auto&) {
         return "the new folder " + root +
                "/map-tiles/inside is the folder to move or lies inside it";
       }},
      {"a key twice",
       [](auto& root, auto&, auto& loot) {
         auto quoted = [](const std::string& text) { return json::dump(json::Json(text)); };
         return fmt::format(R"({{"from":{},"to":{},"delete_old":true,"to":{}}})", quoted(root),
                            quoted(root + "/../elsewhere"), quoted(loot));
       },
       [](auto&, auto&) { return std::string("duplicate key `to`"); }},
      {"no delete_old",
       [](auto& root, auto&, auto& loot) {
         return json::dump(json::Json{{"from", root}, {"to", loot}});
       },
       [](auto&, auto&) { return std::string("`delete_old` is not a boolean"); }},
      // The root as set_data_directory compares folders: a trailing separator is the same root.
      {"the root spelled with a trailing separator",
       [&](auto& root, auto&, auto& loot) { return record(root + "/", loot); },
       [](auto&, auto&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    testkit::LogCapture log("data_dir", spdlog::level::warn);
    const auto root = default_root(t);
    const auto victim = t.home() / "Documents";
    const auto loot = t.home() / ".cache" / "ruz.irozidavo.zevivir" / "loot";
    write_file(victim / "letter.txt", "dear");
    write_pattern_file(victim / "photos" / "a.jpg", 3000);
    write_file(t.home() / "secret" / "key", "k");
    write_file(root / "map-tiles" / "a.pmtiles", "tiles");
    const auto victim_files = snapshot(victim);
    const auto text = c.record(root.string(), victim.string(), loot.string());
    write_file(config_dir(t) / "pending-migration.json", text);
    const auto refusal = c.refusal(root.string(), victim.string());

    ASSERT_TRUE(startup::start_data_layer(t.app()));
    if (refusal.empty()) {
      ASSERT_TRUE(wait_for_move_end(t));
      EXPECT_EQ(*data_root(t.app()), loot);
      EXPECT_EQ(maybe_read_file(loot / "map-tiles" / "a.pmtiles"), "tiles");
      EXPECT_EQ(log.written(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(*data_root(t.app()), root);
    EXPECT_EQ(migration_events(t), std::vector<std::string>{});
    EXPECT_EQ(t.invoke("migration_status").value, false);
    auto lines = log.written();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Ignoring the queued data move: " + refusal)) << lines[0];
    // Nothing copied, nothing deleted; the record stays as it was, counted as no move.
    EXPECT_FALSE(fs::exists(loot));
    EXPECT_FALSE(fs::exists("rel"));
    EXPECT_EQ(maybe_read_file(config_dir(t) / "pending-migration.json"), text);
    EXPECT_EQ(snapshot(victim), victim_files);
    EXPECT_EQ(maybe_read_file(t.home() / "secret" / "key"), "k");
    EXPECT_EQ(maybe_read_file(root / "map-tiles" / "a.pmtiles"), "tiles");
  }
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
