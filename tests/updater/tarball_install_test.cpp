// The tarball installer: a version folder per release, `current` switched by one rename, a
// refused or failing package that changes nothing, and an uninstall that leaves only the user's
// data.

#include "updater/tarball_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "package_fixture.h"
#include "shell/autostart_xdg.h"
#include "testkit/archive_cases.h"
#include "testkit/desktop_file.h"
#include "testkit/files.h"
#include "testkit/test_app.h"
#include "updater/tarball_uninstall.h"

namespace vorda::updater {
namespace {
namespace fs = std::filesystem;
using updater_test::Entry;

class TarballInstall : public ::testing::Test {
 protected:
  TarballInstall() {
    layout.root = dir.path() / "data" / "vorda-doro";
    layout.launcher = dir.path() / "home" / ".local" / "bin" / "vorda-doro";
    layout.desktop_entry = dir.path() / "data" / "applications" / "test.desktop";
    layout.icon_theme = dir.path() / "data" / "icons" / "hicolor";
    layout.manual_page = dir.path() / "home" / ".local" / InstallLayout::kManualPage;
    layout.autostart_entry = dir.path() / "config" / "autostart" / "ruz.irozidavo.zevivir.desktop";
    layout.staging = dir.path() / "state" / "ruz.irozidavo.zevivir" / "updates";
    layout.product_name = "Vorda Doro";
  }

  // A package with what the desktop reads outside the version folder: an icon size (beside an
  // icon that is not the program's) and the manual page.
  static std::vector<Entry> package_with_desktop_files(const std::string& version) {
    auto entries = updater_test::good_package(version);
    for (const char* folder :
         {"share", "share/icons", "share/icons/hicolor", "share/icons/hicolor/48x48",
          "share/icons/hicolor/48x48/apps", "share/man", "share/man/man1"})
      entries.push_back({folder, Entry::folder, "", 0755});
    entries.push_back({std::string(kIcon), Entry::file, "picture of " + version});
    entries.push_back({"share/icons/hicolor/48x48/apps/other.png", Entry::file, "not ours"});
    entries.push_back({InstallLayout::kManualPage, Entry::file, "manual of " + version});
    return entries;
  }
  static constexpr const char* kIcon = "share/icons/hicolor/48x48/apps/ruz.irozidavo.zevivir.png";

  Status install(const std::vector<Entry>& entries, const std::string& version) {
    auto package = dir.path() / "package.tar.gz";
    updater_test::write_package(package, entries);
    return install_tarball(layout, package, version);
  }

  std::string current_target() const {
    std::error_code ec;
    return fs::read_symlink(layout.current(), ec).string();
  }

  std::set<std::string> version_folders() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(layout.versions(), ec))
      names.insert(e.path().filename().string());
    return names;
  }

  testkit::TempDir dir;
  InstallLayout layout;
};

TEST_F(TarballInstall, SwitchesCurrentAndKeepsThePreviousVersionUntilTheNext) {
  auto with_setuid = updater_test::good_package("1.3.0");
  with_setuid[1].mode = 04755;
  ASSERT_TRUE(install(with_setuid, "1.3.0"));
  EXPECT_EQ(current_target(), "versions/1.3.0");
  struct stat info {};
  ASSERT_EQ(::stat(layout.current_program().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07000, 0u) << "setuid must not survive unpacking";
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);

  ASSERT_TRUE(install(updater_test::good_package("1.4.0"), "1.4.0"));
  EXPECT_EQ(current_target(), "versions/1.4.0");
  EXPECT_EQ(testkit::read_file(layout.current() / "VERSION"), "1.4.0\n");
  EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0", "1.4.0"}));

  ASSERT_TRUE(install(updater_test::good_package("1.5.0"), "1.5.0"));
  EXPECT_EQ(version_folders(), (std::set<std::string>{"1.4.0", "1.5.0"}));

  EXPECT_EQ(fs::read_symlink(layout.launcher), layout.current_program());
  auto desktop = testkit::read_file(layout.desktop_entry);
  EXPECT_NE(desktop.find("Exec=\"" + layout.current_program().string() + "\"\n"), std::string::npos)
      << desktop;
}

// The running program finds its engine host and resources beside it in its version folder, and
// the user may install several updates before restarting: the folder stays until it ends.
TEST_F(TarballInstall, TheRunningVersionsFolderStaysUntilItsProgramEnds) {
  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  // A real executable, as the kernel names a running program by its file.
  struct Running {
    pid_t pid = 0;
    void end() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = 0;
    }
    ~Running() { end(); }
  } running;
  std::string program = (layout.version_folder("1.3.0") / "running").string();
  fs::copy_file("/bin/sleep", program);
  std::string seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  ASSERT_EQ(posix_spawn(&running.pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  for (const char* version : {"1.4.0", "1.5.0", "1.6.0"})
    ASSERT_TRUE(install(updater_test::good_package(version), version)) << version;
  EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0", "1.5.0", "1.6.0"}));
  EXPECT_TRUE(fs::is_regular_file(program));  // still the running program's file
  auto again = install(updater_test::good_package("1.3.0"), "1.3.0");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "version 1.3.0 is running from its folder: end it before installing it");
  EXPECT_EQ(current_target(), "versions/1.6.0");

  running.end();
  ASSERT_TRUE(install(updater_test::good_package("1.7.0"), "1.7.0"));
  EXPECT_EQ(version_folders(), (std::set<std::string>{"1.6.0", "1.7.0"}));
}

TEST_F(TarballInstall, TheDesktopEntryOfAnAwkwardFolderRunsTheProgramThere) {
  layout.root = dir.path() / "my 100% \"maps\"" / "vorda-doro";
  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  const auto desktop = testkit::read_file(layout.desktop_entry);
  // '%' doubled so that it starts no field code; the quote escaped once for the launcher and its
  // backslash once more for the string value.
  EXPECT_NE(desktop.find("Exec=\"" + dir.path().string() +
                         "/my 100%% \\\\\"maps\\\\\"/vorda-doro/current/vorda-doro\"\n"),
            std::string::npos)
      << desktop;
  // TryExec names the path as it is (a removed installation's entry is then not shown).
  EXPECT_NE(desktop.find("\nTryExec=" + layout.current_program().string() + "\n"),
            std::string::npos)
      << desktop;
  // The dock ties the windows (their class is the identifier) to this entry and its icon.
  for (const char* line :
       {"\nIcon=ruz.irozidavo.zevivir\n", "\nStartupWMClass=ruz.irozidavo.zevivir\n"})
    EXPECT_NE(desktop.find(line), std::string::npos) << line << desktop;
  if (!testkit::have_desktop_file_validate()) GTEST_SKIP() << "desktop-file-validate is missing";
  const auto verdict = testkit::desktop_file_validate(layout.desktop_entry);
  EXPECT_TRUE(verdict.passed) << verdict.output;
}

// The entry's icon is found by its name: each version's sizes go into the user's icon theme, and
// its manual page beside the launcher's folder, where man looks.
TEST_F(TarballInstall, TheVersionsIconsAndManualGoWhereTheDesktopLooks) {
  const auto installed = layout.icon_theme / "48x48" / "apps" / "ruz.irozidavo.zevivir.png";
  ASSERT_TRUE(install(package_with_desktop_files("1.3.0"), "1.3.0"));
  EXPECT_EQ(testkit::read_file(installed), "picture of 1.3.0");
  EXPECT_EQ(testkit::read_file(layout.manual_page), "manual of 1.3.0");
  ASSERT_TRUE(install(package_with_desktop_files("1.4.0"), "1.4.0"));
  EXPECT_EQ(testkit::read_file(installed), "picture of 1.4.0");
  EXPECT_EQ(testkit::read_file(layout.manual_page), "manual of 1.4.0");
  EXPECT_FALSE(fs::exists(layout.icon_theme / "48x48" / "apps" / "other.png"));
}

TEST_F(TarballInstall, RefusedPackagesLeaveCurrentAndNoFolder) {
  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  auto with = [](Entry extra) {
    auto entries = updater_test::good_package("1.4.0");
    entries.push_back(std::move(extra));
    return entries;
  };
  auto without = [](const char* name) {
    auto entries = updater_test::good_package("1.4.0");
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* error;
  };
  const Case cases[] = {
      {"climbing name", with({"resources/../../escape", Entry::file, "x"}), "`..`"},
      {"absolute name", with({"/tmp/escape", Entry::file, "x"}), "absolute"},
      {"link out", with({"out", Entry::symlink, "/etc"}), "link"},
      {"link inside", with({"again", Entry::symlink, "VERSION"}), "link"},
      {"hard link", with({"twice", Entry::hardlink, "VERSION"}), "link"},
      {"fifo", with({"pipe", Entry::fifo}), "FIFO"},
      {"other version", updater_test::good_package("1.5.0"), "signed for version 1.4.0"},
      {"no VERSION", without("VERSION"), "no VERSION"},
      {"no program", without("vorda-doro"), "no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install(c.entries, "1.4.0");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(current_target(), "versions/1.3.0");
    EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0"}));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));

  auto bytes = updater_test::package_bytes(updater_test::good_package("1.4.0"));
  for (const std::string& spoiled :
       {std::string("not a tar.gz at all"), bytes.substr(0, bytes.size() / 2)}) {
    testkit::write_file(dir.path() / "bad.tar.gz", spoiled);
    EXPECT_FALSE(install_tarball(layout, dir.path() / "bad.tar.gz", "1.4.0"));
    EXPECT_EQ(current_target(), "versions/1.3.0");
    EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0"}));
  }
}

// Every entry that the extractor's policy does not keep refuses the whole package; modes are only
// tamed. Each case installs into a layout of its own beside an earlier version.
TEST_F(TarballInstall, HostilePackagesAreRefusedWholeOrTamed) {
  testkit::ScopedUmask022 umask;
  const auto outside = dir.path() / "outside";
  testkit::write_file(outside / "secret", "secret");
  int number = 0;
  for (const auto& c : testkit::hostile_cases()) {
    SCOPED_TRACE(c.label);
    layout.root = dir.path() / ("case-" + std::to_string(++number));
    ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
    auto entries = updater_test::good_package("1.4.0");
    for (auto& e : testkit::hostile_entries(c, outside)) entries.push_back(std::move(e));
    auto package = dir.path() / "hostile.tar.gz";
    updater_test::write_package(package, entries);
    auto installed = install_tarball(layout, package, "1.4.0", testkit::kHostileCaps);
    const bool refused = c.failure != nullptr;
    ASSERT_EQ(installed.ok(), !refused);
    if (refused) {
      EXPECT_NE(installed.error().find(c.failure), std::string::npos) << installed.error();
      EXPECT_EQ(current_target(), "versions/1.3.0");
      EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0"}));
    }
    testkit::expect_hostile_case_left(c, layout.version_folder("1.4.0"), outside, !refused);
  }
}

// A disk that fills (here: the file-size limit) half-way through unpacking.
TEST_F(TarballInstall, FileSizeLimitLeavesCurrentAlone) {
  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  auto entries = updater_test::good_package("1.4.0");
  entries.push_back({"resources/large.bin", Entry::file, std::string(4 << 20, '\0')});
  auto package = dir.path() / "large.tar.gz";
  updater_test::write_package(package, entries);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto installed = install_tarball(layout, package, "1.4.0");
    _exit(installed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install must fail under the limit";
  EXPECT_EQ(current_target(), "versions/1.3.0");
  EXPECT_EQ(version_folders(), (std::set<std::string>{"1.3.0"}));
}

// Every file and link below `folder`, relative to it.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory() || e.is_symlink()) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

TEST_F(TarballInstall, UninstallLeavesNothingButTheUsersDataAndOtherProgramsFiles) {
  ASSERT_TRUE(install(package_with_desktop_files("1.3.0"), "1.3.0"));
  ASSERT_TRUE(install(package_with_desktop_files("1.4.0"), "1.4.0"));
  // What the program writes: its log-on entry, a downloaded update.
  shell::XdgAutostart program_autostart(layout.autostart_entry.parent_path(),
                                        "ruz.irozidavo.zevivir", "Vorda Doro",
                                        layout.current_program(), {"--minimized"});
  ASSERT_TRUE(program_autostart.enable());
  testkit::write_file(layout.staging / "update.tar.gz", "downloaded");
  // The user's data, and files of other programs in the same folders.
  const std::set<std::string> kept = {
      "data/ruz.irozidavo.zevivir/vorda_data.db",
      "config/ruz.irozidavo.zevivir/data-location.txt",
      "state/ruz.irozidavo.zevivir/webkitgtk/localstorage.db",
      "data/applications/other.desktop",
      "data/icons/hicolor/48x48/apps/other.png",
      "home/.local/bin/other-tool",
  };
  for (const auto& name : kept) testkit::write_file(dir.path() / name, "kept");
  testkit::write_file(dir.path() / "data/icons/hicolor/64x64/apps/ruz.irozidavo.zevivir.png", "");

  auto done = uninstall_tarball(layout);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->version, "1.4.0");
  auto left = files_below(dir.path());
  left.erase("package.tar.gz");  // the test's own
  EXPECT_EQ(left, kept);
  for (const auto& path : {layout.launcher, layout.desktop_entry, layout.autostart_entry,
                           layout.manual_page, layout.staging, layout.root})
    EXPECT_NE(std::find(done->removed.begin(), done->removed.end(), path), done->removed.end())
        << path;
  EXPECT_FALSE(fs::exists(layout.icon_theme / "64x64")) << "a size folder only ours filled";
}

// Entries that run another installation's program (a system package's log-on entry, a launcher
// the user made) are not this installation's to remove.
TEST_F(TarballInstall, UninstallLeavesTheEntriesOfOtherInstallations) {
  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  fs::remove(layout.launcher);
  testkit::write_file(layout.launcher, "#!/bin/sh\nexec /opt/vorda/vorda-doro\n");
  shell::XdgAutostart system_autostart(layout.autostart_entry.parent_path(),
                                       "ruz.irozidavo.zevivir", "Vorda Doro",
                                       "/usr/lib/vorda-doro/vorda-doro", {"--minimized"});
  ASSERT_TRUE(system_autostart.enable());

  ASSERT_TRUE(uninstall_tarball(layout));
  EXPECT_TRUE(fs::exists(layout.launcher));
  EXPECT_TRUE(fs::exists(layout.autostart_entry));
  EXPECT_FALSE(fs::exists(layout.desktop_entry));
  EXPECT_FALSE(fs::exists(layout.root));
}

TEST_F(TarballInstall, UninstallWaitsForNoUpdateAndNeedsAnInstallation) {
  auto nothing = uninstall_tarball(layout);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no installation of Vorda Doro in " + layout.root.string());

  ASSERT_TRUE(install(updater_test::good_package("1.3.0"), "1.3.0"));
  {
    auto updating = lock_installation(layout);
    ASSERT_TRUE(updating);
    auto refused = uninstall_tarball(layout);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another update is being installed");
    EXPECT_EQ(current_target(), "versions/1.3.0");
    EXPECT_TRUE(fs::exists(layout.desktop_entry));
  }
  EXPECT_TRUE(uninstall_tarball(layout));
}

}  // namespace
}  // namespace vorda::updater
