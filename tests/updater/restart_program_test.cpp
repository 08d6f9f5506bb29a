// What a restart or the log-on entry runs: the version `current` names, for an installed one.

#include "updater/restart_program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::updater {
namespace {
namespace fs = std::filesystem;

// `current` decides the result, not the version that asks: the caller sits in 1.3.0, yet the
// answer is the path through the link, which leads to 1.4.0.
TEST(RestartProgram, RunsTheCurrentVersionOfAnInstall) {
  testkit::TempDir dir;
  InstallLayout layout;
  layout.root = dir.path() / "vorda-doro";
  auto old_program = layout.version_folder("1.3.0") / "vorda-doro";
  testkit::write_file(old_program, "old");
  testkit::write_file(layout.version_folder("1.4.0") / "vorda-doro", "new");
  // A relative link target resolves from the folder that holds the link, so this one leads to
  // `versions/1.4.0` under the root.
  fs::create_directory_symlink("versions/1.4.0", layout.current());
  auto elsewhere = dir.path() / "build" / "vorda-doro";
  testkit::write_file(elsewhere, "built");

  EXPECT_EQ(restart_program(layout, old_program), layout.current_program());
  EXPECT_EQ(restart_program(layout, elsewhere), elsewhere);
  // This removes only the link. The 1.4.0 folder stays on disk, yet it is not picked.
  fs::remove(layout.current());
  EXPECT_EQ(restart_program(layout, old_program), old_program) << "no current version to run";
}

}  // namespace
}  // namespace vorda::updater
