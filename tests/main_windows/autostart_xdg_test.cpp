// The XDG autostart entry that starts the program with the log-on.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/autostart_xdg.h"
#include "testkit/test_app.h"

namespace vorda::shell {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so line endings count in the comparisons. A file that cannot be
// opened gives an empty string, which makes the caller's expectation fail instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XdgAutostart, WritesTheEntryWithTheMinimizedArgument) {
  testkit::TempDir dir;
  // Nothing in the test creates the "autostart" subfolder, so enable() has to make it before it
  // can write the entry.
  XdgAutostart autostart(dir.path() / "autostart", "ruz.irozidavo.zevivir", "Vorda Doro",
                         "/opt/vorda/vorda-doro", {"--minimized"});
  // No entry yet is an ordinary answer of false, not an error; value() takes the bool out of the
  // result.
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "ruz.irozidavo.zevivir.desktop");
  EXPECT_EQ(autostart.is_enabled().value(), true);
  EXPECT_EQ(read(autostart.entry_path()),
            "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Vorda Doro\n"
            "Comment=Offline-capable disaster preparedness mapping\n"
            "Keywords=Map;Offline;Disaster;Emergency;Preparedness;Route;\n"
            "Exec=/opt/vorda/vorda-doro --minimized\nIcon=ruz.irozidavo.zevivir\nTerminal=false\n"
            "Categories=Utility;Maps;\nStartupNotify=true\nStartupWMClass=ruz.irozidavo.zevivir\n"
            "TryExec=/opt/vorda/vorda-doro\nX-GNOME-Autostart-enabled=true\n");
  // Written through a temporary name that is gone again.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "autostart"), {}), 1);
}

TEST(XdgAutostart, AHiddenEntryCountsAsRemoved) {
  testkit::TempDir dir;
  XdgAutostart autostart(dir.path(), "id", "Name", "/bin/x", {});
  ASSERT_TRUE(autostart.enable());
  // The temporary stream closes at the end of this statement, so the line is on disk before
  // is_enabled() reads it. The file itself stays, so the false must come from its content.
  std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
}

TEST(XdgAutostart, WithoutAFolderItFails) {
  // The folder is a relative path here. Both checks below look at the result itself, not at a bool
  // inside it, so is_enabled() must report a failure rather than "not enabled".
  XdgAutostart autostart("autostart", "id", "Name", "/bin/x", {});
  EXPECT_FALSE(autostart.enable());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(XdgAutostart, MakeUsesTheConfigHomeAndThisProgram) {
  testkit::TestApp t;  // points XDG_CONFIG_HOME into a temporary folder
  auto autostart = make_xdg_autostart("ruz.irozidavo.zevivir", "Vorda Doro");
  EXPECT_EQ(autostart->entry_path(),
            t.home() / ".config" / "autostart" / "ruz.irozidavo.zevivir.desktop");
  ASSERT_TRUE(autostart->enable());
  // The link resolves to the running test binary, so the expected line holds wherever the build
  // puts it. The closing newline pins --minimized as the last argument.
  EXPECT_NE(read(autostart->entry_path())
                .find("Exec=" + fs::read_symlink("/proc/self/exe").string() + " --minimized\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vorda::shell
