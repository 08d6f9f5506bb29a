/*
 * Checks how the folder for user data is chosen at start and how the rest of the program learns of
 * it. init() reads data-location.txt from the configuration folder, tries the saved folder and
 * falls back to the default root if it is unusable. It then returns the result and stores it in
 * the application's cell, where the first stored root stays. Each case uses a fresh TestApp and
 * writes the file before calling init(), as the location is read during that call. The last test
 * covers the accessors and commands before and after that point.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "data_dir/data_root.h"
#include "data_dir/data_root_init.h"
#include "data_dir_test_support.h"
#include "main/data_layer.h"
#include "support/logging.h"

namespace vorda::data_dir::test {
namespace {

using testkit::TestApp;

void expect_standard_folders(const fs::path& root) {
  for (const char* folder : kStandardFolders)
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
}

TEST(DataRootInit, WithoutSavedLocationUsesTheDefaultRootAndCreatesItsFolders) {
  TestApp t;
  auto root = init(t.app());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, default_root(t));
  // The root is both returned and stored; later code reads the stored one, so the two are checked
  // separately.
  EXPECT_EQ(*t.app().data_root_cell().get(), default_root(t));
  expect_standard_folders(*root);
}

TEST(DataRootInit, SavedLocationIsTrimmedAndCreatedByTheProbe) {
  TestApp t;
  const fs::path saved = t.home() / "elsewhere" / "doro";
  // Neither "elsewhere" nor "doro" exists yet, so the saved folder and its parent have to be
  // created. The spaces, the tab and the line ending around the path must not become part of it.
  write_file(config_dir(t) / "data-location.txt", "  \t" + saved.string() + "\r\n");
  auto root = init(t.app());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, saved);
  expect_standard_folders(saved);
  EXPECT_FALSE(fs::exists(saved / ".vorda-write-probe"));
}

// An archive may unpack a link under the probe's name; the probe must not truncate what it names.
TEST(DataRootInit, TheProbeNeverWritesThroughALink) {
  TestApp t;
  const fs::path saved = t.home() / "saved";
  write_file(saved / "vorda_data.db", "records");
  // The link is relative and so names the database beside it. Opening it for writing would empty
  // "records"; the content and the link's removal are both checked below.
  fs::create_symlink("vorda_data.db", saved / ".vorda-write-probe");
  write_file(config_dir(t) / "data-location.txt", saved.string());
  auto root = init(t.app());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, saved);
  EXPECT_EQ(maybe_read_file(saved / "vorda_data.db"), "records");
  EXPECT_FALSE(fs::exists(fs::symlink_status(saved / ".vorda-write-probe")));
}

// Each of these saved locations gives the default root, and data-location.txt stays as it was.
TEST(DataRootInit, UnusableSavedLocationsFallBackToTheDefault) {
  struct Case {
    const char* name;
    // The content is a function because some cases need the home folder of a TestApp that is
    // created later, inside the loop.
    std::function<std::string(const fs::path& home)> content;
  };
  // The blank case ends in a no-break space, which has to count as white space as well. Nothing
  // can be created under /proc, not even by root, so that case does not depend on who runs the
  // tests.
  const Case cases[] = {
      {"only white space", [](const fs::path&) { return std::string(" \r\n\t\u00A0"); }},
      {"not UTF-8", [](const fs::path&) { return std::string("/tmp/\xff\xfe"); }},
      {"a file where a folder should be",
       [](const fs::path& home) {
         write_file(home / "plain-file", "x");
         return (home / "plain-file").string();
       }},
      {"a folder that cannot be created",
       [](const fs::path&) { return std::string("/proc/vorda-no-such-folder/doro"); }},
      // It would be taken from whatever working folder the start has.
      {"a relative path", [](const fs::path&) { return std::string("vorda-relative/doro"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const auto file = config_dir(t) / "data-location.txt";
    const auto content = c.content(t.home());
    write_file(file, content);
    auto root = init(t.app());
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, default_root(t));
    EXPECT_EQ(maybe_read_file(file), content);
  }
  // The relative path would have been created in the working folder of the test run, so its
  // absence there shows that it was refused before any folder was made.
  EXPECT_FALSE(fs::exists("vorda-relative"));
}

// Only a saved folder that is passed over is worth a warning; a blank file is not.
TEST(DataRootInit, WarnsOnceAboutAnUnavailableSavedFolder) {
  auto logger = log::get("data_dir");
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  // The pattern leaves just level and message, so the captured text can be compared whole. That
  // also fails on a second warning.
  sink->set_pattern("%l %v");
  log::add_sink("data_dir", sink);
  const auto old_level = logger->level();
  // Keeps less severe messages out of the captured text; the old level is put back at the end
  // because the logger is shared with other tests.
  logger->set_level(spdlog::level::warn);
  for (auto [content, expected] :
       {std::pair<std::string, std::string>{"\r\n", ""},
        {"/proc/no \"such\" folder\n",
         "warning Saved data directory \"/proc/no \\\"such\\\" folder\" is unavailable; falling "
         "back to default\n"},
        {"doro\n",
         "warning Saved data directory \"doro\" is not an absolute path; falling back to "
         "default\n"}}) {
    // The stream is emptied for each case, so a warning from the case before is not counted again.
    lines.str("");
    TestApp t;
    write_file(config_dir(t) / "data-location.txt", content);
    ASSERT_TRUE(init(t.app()));
    EXPECT_EQ(lines.str(), expected);
  }
  logger->set_level(old_level);
  // The sink refers to the local stream, so it has to be taken off the logger before this function
  // returns.
  log::remove_sink("data_dir", sink);
}

TEST(DataRootInit, ASecondCallLeavesTheFirstRoot) {
  TestApp t;
  ASSERT_TRUE(init(t.app()));
  const fs::path other = t.home() / "other";
  write_file(config_dir(t) / "data-location.txt", other.string());
  auto second = init(t.app());
  ASSERT_TRUE(second);
  // The second call reads the file again and returns the new folder, but the cell keeps the first
  // root. Code that already holds that path is therefore not moved to another one during a run.
  EXPECT_EQ(*second, other);
  EXPECT_EQ(*t.app().data_root_cell().get(), default_root(t));
}

TEST(DataRootAccessors, AnswerStillInitializingUntilTheRootIsSet) {
  TestApp t;
  // Before init() the accessors answer with an error, while the command the pages call gives an
  // empty string. Whether the folder can be changed is known from the start and does not depend on
  // the root.
  auto before = data_root(t.app());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), kStillInitializing);
  EXPECT_EQ(before.error().size(), 80u);
  EXPECT_EQ(data_root_or_initializing(t.app()).error(), kStillInitializing);
  EXPECT_EQ(t.invoke("get_data_directory").value, "");
  EXPECT_EQ(t.invoke("data_dir_override_supported").value, true);

  ASSERT_TRUE(startup::start_data_layer(t.app()));  // no queued move: resolved before start returns
  EXPECT_EQ(*data_root(t.app()), default_root(t));
  EXPECT_EQ(t.invoke("get_data_directory").value, default_root(t).string());
  EXPECT_EQ(t.invoke("data_dir_override_supported").value, true);
}

}  // namespace
}  // namespace vorda::data_dir::test
