// The process plugin's rules: exit codes a page may ask for, and what a restart runs.

#include "shell/updater/process_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::updater {
namespace {
namespace fs = std::filesystem;

TEST(ProcessControl, ExitCodesAreZeroTo255) {
  struct Case {
    const char* args;
    std::optional<int> code;
  };
  // A missing code and null both mean 0. The refused numbers must not wrap: cut to a byte, -1
  // would give 255, and cut to 32 bits, 4294967297 (2^32 + 1) would give 1.
  const Case cases[] = {
      {"{}", 0},
      {R"({"code":null})", 0},
      {R"({"code":0})", 0},
      {R"({"code":255})", 255},
      {R"({"code":256})", std::nullopt},  // would read as success
      {R"({"code":-1})", std::nullopt},
      {R"({"code":1.5})", std::nullopt},
      {R"({"code":"1"})", std::nullopt},
      {R"({"code":4294967297})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto code = exit_code_arg(*json::parse(c.args));
    // Stops the test on a mismatch, so that c.code holds a value when it is read below.
    ASSERT_EQ(code.ok(), c.code.has_value()) << c.args;
    if (code)
      EXPECT_EQ(*code, *c.code) << c.args;
    else
      EXPECT_NE(code.error().find("from 0 to 255"), std::string::npos);
  }
}

TEST(ProcessControl, RestartRunsTheCurrentVersionOfAnInstall) {
  testkit::TempDir dir;
  InstallLayout layout;
  layout.root = dir.path() / "vorda-doro";
  auto old_program = layout.version_folder("1.3.0") / "vorda-doro";
  testkit::write_file(old_program, "old");
  testkit::write_file(layout.version_folder("1.4.0") / "vorda-doro", "new");
  // The target is relative, so it resolves from the folder that holds the link.
  fs::create_directory_symlink("versions/1.4.0", layout.current());
  auto elsewhere = dir.path() / "build" / "vorda-doro";
  testkit::write_file(elsewhere, "built");

  // A program started from 1.3.0 restarts through the current link, here 1.4.0; one outside the
  // install restarts as itself.
  EXPECT_EQ(restart_program(layout, old_program), layout.current_program());
  EXPECT_EQ(restart_program(layout, elsewhere), elsewhere);
  // Removes the link alone; the 1.4.0 folder stays, yet is not chosen without it.
  fs::remove(layout.current());
  EXPECT_EQ(restart_program(layout, old_program), old_program) << "no current version to run";
}

TEST(ProcessControl, DescriptorsCloseOnExec) {
  int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  // Rules out a failed open (-1) and the standard streams' numbers, 0 to 2.
  ASSERT_GE(fd, 3);
  close_descriptors_on_exec();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Standard error must stay open across exec for the program that follows.
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
}  // namespace vorda::updater
