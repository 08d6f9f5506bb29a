/*
 * Checks small helpers behind the shell plugins: path functions that work on text alone, the
 * lookup of application folders by name, the buttons of a message dialog, and facts about the
 * system. The tests use fixed inputs and share no state. For the system facts, expected values are
 * given just where they do not depend on the machine.
 */
#include "shell/plugins/path_rules.h"

#include <gtest/gtest.h>

#include "shell/plugins/message_buttons.h"
#include "shell/plugins/os_facts.h"

namespace vorda::shell::plugins {
namespace {

TEST(PathRules, TextsByThePosixRules) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
    const char* normal;
  };
  // For "a/../../b/./c" the dirname is cut at the last slash and keeps its dots, while normalizing
  // cancels "a/..", keeps the other ".." because a relative path may start above its origin, and
  // drops ".", giving "../b/c". A leading dot starts a name, not an extension, and a trailing
  // slash does not count as an empty last part.
  const Case cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b", "txt", "/a/b/c.txt"},
      {"/a/b/", "b", "/a", "", "/a/b"},
      {"c.tar.gz", "c.tar.gz", ".", "gz", "c.tar.gz"},
      {".hidden", ".hidden", ".", "", ".hidden"},
      {"/", "", "/", "", "/"},
      {"/x", "x", "/", "", "/x"},
      {"a/../../b/./c", "c", "a/../../b/.", "", "../b/c"},
      {"", "", ".", "", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_basename(c.path), c.base);
    EXPECT_EQ(path_dirname(c.path), c.dir);
    EXPECT_EQ(path_extname(c.path), c.ext);
    EXPECT_EQ(path_normalize(c.path), c.normal);
  }
  EXPECT_EQ(path_basename("/a/c.txt", ".txt"), "c");
  // A suffix equal to the whole name is kept, so the result does not become empty.
  EXPECT_EQ(path_basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(path_join({"a", "", "b/", "../c"}), "a/c");
  // Joining treats a later "/b" as one more part, while path_resolve below starts again at the
  // last absolute part and ignores what came before it.
  EXPECT_EQ(path_join({"/a", "/b"}), "/a/b");
  EXPECT_EQ(path_resolve({"x", "../y"}, "/work"), "/work/y");
  EXPECT_EQ(path_resolve({"x", "/abs", "z"}, "/work"), "/abs/z");
}

TEST(PathRules, TheApplicationFoldersByName) {
  Folders f{"/c/id", "/d/id", "/k/id", "/s/id", "/s/id/logs"};
  const std::pair<const char*, const char*> cases[] = {
      {"AppConfig", "/c/id"}, {"AppData", "/c/id"},     {"AppLocalData", "/d/id"},
      {"AppCache", "/k/id"},  {"AppLog", "/s/id/logs"}, {"Resource", "/p/resources"},
  };
  // AppConfig and AppData share one folder, and Resource comes from the separate argument, not
  // from Folders.
  for (const auto& [name, folder] : cases)
    EXPECT_EQ(base_directory(name, f, "/p/resources"), std::filesystem::path(folder)) << name;
  // Names match with their exact case, and an unknown one gives no folder instead of a default.
  EXPECT_EQ(base_directory("appdata", f, "/p/resources"), std::nullopt);
  EXPECT_EQ(base_directory("", f, "/p/resources"), std::nullopt);
}

TEST(MessageButtons, StandardKindsAndCustomLabels) {
  auto ok = message_buttons(nullptr);
  EXPECT_EQ(ok.shown, (std::vector<std::string>{"OK"}));
  EXPECT_EQ(ok.answers, (std::vector<std::string>{"Ok"}));
  auto two = message_buttons("OkCancel");
  EXPECT_EQ(two.answers, (std::vector<std::string>{"Ok", "Cancel"}));
  // Closing the dialog without a choice counts as its cancel answer; with custom labels that is
  // the label itself, "Keep" below.
  EXPECT_EQ(two.closed, "Cancel");
  EXPECT_EQ(message_buttons("YesNoCancel").answers,
            (std::vector<std::string>{"Yes", "No", "Cancel"}));
  auto custom = message_buttons(json::Json{{"ok", "Delete"}, {"cancel", "Keep"}});
  EXPECT_EQ(custom.shown, (std::vector<std::string>{"Delete", "Keep"}));
  EXPECT_EQ(custom.closed, "Keep");
  // An unknown kind falls back to the single Ok button.
  EXPECT_EQ(message_buttons("Nonsense").answers, (std::vector<std::string>{"Ok"}));
}

TEST(OsFacts, LinuxAndTheLocaleAsATag) {
  auto facts = os_facts();
  EXPECT_EQ(facts.platform, "linux");
  EXPECT_EQ(facts.os_type, "linux");
  EXPECT_EQ(facts.family, "unix");
  EXPECT_FALSE(facts.arch.empty());
  // The encoding after "." and the modifier after "@" are cut off and "_" becomes "-". C and POSIX
  // name no language, so they give no tag.
  EXPECT_EQ(locale_tag_of("en_US.UTF-8"), "en-US");
  EXPECT_EQ(locale_tag_of("de_DE@euro"), "de-DE");
  EXPECT_EQ(locale_tag_of("C.UTF-8"), std::nullopt);
  EXPECT_EQ(locale_tag_of("POSIX"), std::nullopt);
}

}  // namespace
}  // namespace vorda::shell::plugins
