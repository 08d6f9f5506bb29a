/*
 * Drives the commands that choose, reset and report the data directory, and checks both their
 * replies and the files they leave in the configuration folder. A change request ends in one of
 * four ways: refused, recognised as the current root, queued in pending-migration.json, or saved
 * in data-location.txt. None of them switches the running process, so the tests look at files and
 * not at moved data. Comparing snapshots of the whole folder also catches stray temporaries and
 * files that should have stayed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "data_dir/data_root.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"
#include "support/json.h"

namespace vorda::data_dir::test {
namespace {

using testkit::TestApp;

// The path is passed on untrimmed, so a test can put white space around it and see what the
// command makes of it.
json::Json set_args(const std::string& path, bool migrate) {
  return {{"newPath", path}, {"migrate", migrate}};
}

class SetDataDirectory : public ::testing::Test {
 protected:
  // The error file is written after the start so that it is present when each test body begins.
  // Refused requests must keep it, and a successfully queued move must remove it. A failed start
  // skips the test body, because the assertion is fatal.
  void SetUp() override {
    ASSERT_TRUE(startup::start_data_layer(t.app()));
    root = default_root(t);
    write_file(config_dir(t) / "migration-error.txt", "old failure");
  }
  TestApp t;
  fs::path root;
};

TEST_F(SetDataDirectory, BadInputIsRefusedAndNoConfigurationFileChanges) {
  write_file(t.home() / "a-file", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  // Replies quote the path with its outer white space removed, and a path of white space alone
  // counts as empty. The /proc case fails even for root, since that file system lets nobody create
  // folders. The last case names a regular file, which cannot serve as a folder.
  const Case cases[] = {
      {"  \t\r\n", "Please choose a folder."},
      {"", "Please choose a folder."},
      {(root / "sub" / "folder").string(),
       "Choose a folder that isn't inside the current data directory."},
      {"/proc/vorda-unwritable", "Can't write to /proc/vorda-unwritable."},
      // Refused before the probe, which would make the folder below the working folder.
      {" vorda-relative/doro ",
       "Please choose a folder by its full path (starting with /): vorda-relative/doro"},
      {" " + (t.home() / "a-file").string() + " ",
       "Can't write to " + (t.home() / "a-file").string() + "."},
  };
  const auto config_before = snapshot(config_dir(t));
  for (const auto& c : cases) {
    // Validation must not depend on the migrate flag: both the queueing and the saving branch have
    // to refuse the same paths with the same text.
    for (bool migrate : {true, false}) {
      SCOPED_TRACE(c.path + (migrate ? " migrate" : ""));
      auto r = t.call("set_data_directory", set_args(c.path, migrate));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, c.error);
      EXPECT_EQ(snapshot(config_dir(t)), config_before);
    }
  }
  EXPECT_EQ(maybe_read_file(t.home() / "a-file"), "x");
  // A relative path would resolve against the working folder of the test process, so this looks
  // there for a leftover from a write probe.
  EXPECT_FALSE(fs::exists("vorda-relative"));
}

TEST_F(SetDataDirectory, TheCurrentRootWrittenDifferentlyChangesNothing) {
  fs::create_directories(t.home() / "link-parent");
  fs::create_directory_symlink(root, t.home() / "link-parent" / "root-link");
  const auto config_before = snapshot(config_dir(t));
  // A trailing slash, a dot component and a link all lead to the same folder, so comparing the
  // strings would miss that they are equal. Queueing such a move would set the root as its own
  // target.
  for (const std::string& same : {root.string() + "/", root.string() + "/./",
                                  (t.home() / "link-parent" / "root-link").string()}) {
    SCOPED_TRACE(same);
    auto r = t.call("set_data_directory", set_args(same, true));
    ASSERT_TRUE(r.ok) << r.text;
    // applied_path repeats the spelling that was sent and not the resolved root. The ordered JSON
    // type keeps the keys as listed, which matters because the reply is compared as text.
    EXPECT_EQ(r.text,
              json::dump(json::OrderedJson{
                  {"applied_path", same}, {"migrated", false}, {"restart_required", false}}));
    EXPECT_EQ(snapshot(config_dir(t)), config_before);
  }
}

TEST_F(SetDataDirectory, AFolderInsideTheRootThroughALinkIsRefused) {
  // The text of the requested path shares no prefix with the root; only following the link shows
  // that x would lie below map-tiles. The last component does not exist, so the check has to work
  // for a folder still to be created.
  fs::create_directory_symlink(root / "map-tiles", t.home() / "tiles-link");
  auto r = t.call("set_data_directory", set_args((t.home() / "tiles-link" / "x").string(), true));
  EXPECT_EQ(r.text, "Choose a folder that isn't inside the current data directory.");
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
}

TEST_F(SetDataDirectory, MigrateQueuesTheMoveAtomically) {
  // The sibling's text begins with the root's text, so a prefix comparison that ignored the
  // separator would wrongly refuse it.
  const std::string sibling = root.string() + "2";  // beside the root, not inside it
  auto r = t.call("set_data_directory", set_args("  " + sibling + "\n", true));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"({"applied_path":")" + sibling + R"(","migrated":true,"restart_required":true})");
  EXPECT_EQ(maybe_read_file(config_dir(t) / "pending-migration.json"),
            R"({"from":")" + root.string() + R"(","to":")" + sibling + R"(","delete_old":true})");
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json.tmp"));
  EXPECT_FALSE(fs::exists(config_dir(t) / "migration-error.txt"));
  // The new location must not be saved while the move is only queued: a start that read it would
  // use a folder the data has not reached.
  EXPECT_FALSE(fs::exists(config_dir(t) / "data-location.txt"));
  EXPECT_EQ(t.invoke("migration_status").value, true);
  EXPECT_EQ(*data_root(t.app()), root);  // the running process keeps its root
}

// Concurrent queues each write a temporary of their own: one whole record is left, and every
// call answers its own outcome.
TEST_F(SetDataDirectory, ConcurrentQueuesLeaveOneWholeRecord) {
  std::vector<std::string> targets;
  std::vector<std::future<testkit::Reply>> calls;
  for (int i = 0; i < 40; ++i) {
    targets.push_back((t.home() / ("target-" + std::to_string(i))).string());
    // All 40 requests are started before the first reply is awaited, so their writes can overlap.
    calls.push_back(t.start("set_data_directory", set_args(targets.back(), true)));
  }
  for (auto& call : calls) {
    auto r = call.get();
    EXPECT_TRUE(r.ok) << r.text;
    // "Success" is the system's text for error number 0, so finding it would mean that a failure
    // was reported with an error code that held none.
    EXPECT_EQ(r.text.find("Success"), std::string::npos) << r.text;
  }
  auto text = maybe_read_file(config_dir(t) / "pending-migration.json");
  ASSERT_TRUE(text);
  auto record = json::parse(*text);
  ASSERT_TRUE(record) << *text;
  EXPECT_EQ((*record)["from"], root.string());
  // Any of the 40 targets may win, since the order of completion is open. What counts is that the
  // record holds one complete target.
  EXPECT_NE(std::find(targets.begin(), targets.end(), (*record)["to"].get<std::string>()),
            targets.end());
  for (const auto& [name, content] : snapshot(config_dir(t)))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(SetDataDirectory, WithoutMigrateTheQueuedMoveIsCancelledAndTheLocationSaved) {
  const auto target = t.home() / "new-root";
  // Queues a move first, so that the second request, for the same folder, has a record to cancel.
  // If that record survived, the next start would find both a saved location and a move.
  ASSERT_TRUE(t.call("set_data_directory", set_args(target.string(), true)).ok);
  auto r = t.call("set_data_directory", set_args(target.string(), false));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["migrated"], false);
  EXPECT_EQ(r.value["restart_required"], true);
  EXPECT_FALSE(fs::exists(config_dir(t) / "pending-migration.json"));
  EXPECT_EQ(maybe_read_file(config_dir(t) / "data-location.txt"), target.string());
  EXPECT_FALSE(fs::exists(config_dir(t) / "data-location.txt.tmp"));
  EXPECT_EQ(t.invoke("migration_status").value, false);
}

TEST_F(SetDataDirectory, AMissingCurrentRootSavesTheLocationInsteadOfQueueing) {
  // Without a source folder there is nothing to move, so the request succeeds with migrated false
  // although it asked for a migration.
  fs::remove_all(root);
  const auto target = t.home() / "new-root";
  auto r = t.call("set_data_directory", set_args(target.string(), true));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["migrated"], false);
  EXPECT_EQ(maybe_read_file(config_dir(t) / "data-location.txt"), target.string());
}

TEST(ConfigurationCommands, TakeResetAndStatus) {
  TestApp t;
  const auto error_file = config_dir(t) / "migration-error.txt";
  // White space is trimmed from the stored message, and a message that is empty after that is
  // answered as null. The file is deleted in both cases, so a message is delivered once.
  for (auto [content, answer] :
       {std::pair<std::string, json::Json>{"\n", nullptr},
        {"  Couldn't move your data: disk full\r\n", "Couldn't move your data: disk full"}}) {
    write_file(error_file, content);
    EXPECT_EQ(t.invoke("take_migration_error").value, answer);
    EXPECT_FALSE(fs::exists(error_file));
  }
  EXPECT_EQ(t.invoke("take_migration_error").value, nullptr);

  EXPECT_EQ(t.invoke("migration_status").value, false);
  write_file(config_dir(t) / "pending-migration.json", R"({"from":"/a","to":"/b"})");
  EXPECT_EQ(t.invoke("migration_status").value, false);  // a key missing: no queued move
  // Key order is free, an unknown key is tolerated and delete_old may be false: the three required
  // keys are enough to count as a queued move.
  write_file(config_dir(t) / "pending-migration.json",
             R"({"to":"/b","extra":1,"from":"/a","delete_old":false})");
  EXPECT_EQ(t.invoke("migration_status").value, true);

  write_file(config_dir(t) / "pending-migration.json.tmp", "{");
  // Temporaries can carry a suffix after .tmp, so a reset has to match them by the start of the
  // name. The autostart marker below belongs to another feature and must survive.
  write_file(config_dir(t) / "pending-migration.json.tmp.0badf00d", "{");  // a cut-short write
  write_file(error_file, "x");
  write_file(config_dir(t) / "data-location.txt", "/somewhere");
  write_file(config_dir(t) / ".autostart-initialized", "");
  auto r = t.invoke("reset_data_directory");
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(snapshot(config_dir(t)),
            (std::vector<std::pair<std::string, std::string>>{{".autostart-initialized", ""}}));
}

TEST(PickDataDirectory, AnswersTheChosenFolderOrNull) {
  TestApp t;
  t.shell().dialogs().answer_next_pick(fs::path("/media/usb/doro"));
  EXPECT_EQ(t.invoke("pick_data_directory").value, "/media/usb/doro");
  // Cancelling the dialog is a normal answer: the call succeeds with null instead of reporting an
  // error.
  t.shell().dialogs().answer_next_pick(std::nullopt);
  auto cancelled = t.invoke("pick_data_directory");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
}

}  // namespace
}  // namespace vorda::data_dir::test
