// Desktop entries: the Exec line hands every argument over as written, and the files pass
// desktop-file-validate.

#include "shell/desktop_entry.h"

#include <gtest/gtest.h>

#include "shell/autostart_xdg.h"
#include "testkit/desktop_file.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::shell {
namespace {

namespace fs = std::filesystem;

// The Exec line as it stands in the file: the quoting of the launcher, then the escapes of a
// string value (so a backslash that quoting adds is written twice again).
TEST(DesktopEntry, ExecLinesQuoteAndEscapeEachArgument) {
  struct Case {
    std::vector<ExecArgument> arguments;
    std::string_view field_code;
    std::string_view line;
  } cases[] = {
      {{{"/usr/bin/vorda"}, {"--minimized"}}, "", "Exec=/usr/bin/vorda --minimized"},
      {{{"/home/a b/vorda"}, {"--minimized"}}, "", R"(Exec="/home/a b/vorda" --minimized)"},
      {{{"/x/100%"}}, "", "Exec=/x/100%%"},
      {{{"/x/50% off"}}, "%U", R"(Exec="/x/50%% off" %U)"},
      {{{"/x/$HOME"}}, "", R"(Exec="/x/\\$HOME")"},
      {{{"/x/a\"b"}}, "", R"(Exec="/x/a\\"b")"},
      {{{"/x/back\\slash"}}, "", R"(Exec="/x/back\\\\slash")"},
      {{{"/x/`cmd`"}}, "", R"(Exec="/x/\\`cmd\\`")"},
      {{{"/x/it's"}}, "", R"(Exec="/x/it's")"},
      {{{"/x/line\nend"}}, "", R"(Exec="/x/line\nend")"},
      {{{"/x/tab\there"}}, "", R"(Exec="/x/tab\there")"},
      {{{"/x/prog"}, {""}}, "", R"(Exec=/x/prog "")"},
      {{{"/opt/vorda/current/vorda", true}}, "%U", R"(Exec="/opt/vorda/current/vorda" %U)"},
  };
  for (const auto& c : cases) {
    const auto text = desktop_entry_text({{"Exec", desktop_exec(c.arguments, c.field_code)}});
    EXPECT_EQ(text, "[Desktop Entry]\n" + std::string(c.line) + "\n") << c.line;
  }
}

TEST(DesktopEntry, ValuesKeepTheirBlanksAndEscapeLineBreaks) {
  EXPECT_EQ(desktop_entry_text({{"Name", " Vorda Doro"},
                                {"Comment", "one\ntwo\rthree\tfour \\ five"},
                                {"Categories", "Utility;Maps;"}}),
            "[Desktop Entry]\nName=\\sVorda Doro\n"
            "Comment=one\\ntwo\\rthree\\tfour \\\\ five\nCategories=Utility;Maps;\n");
}

TEST(DesktopEntry, TheAutostartEntryOfAnAwkwardPathPassesTheValidator) {
  if (!testkit::have_desktop_file_validate()) GTEST_SKIP() << "desktop-file-validate is missing";
  testkit::TempDir dir;
  XdgAutostart autostart(dir.path(), "ruz.irozidavo.zevivir", "Vorda Doro",
                         "/opt/my \"maps\"/100% $HOME/back\\slash/vorda-doro", {"--minimized"});
  ASSERT_TRUE(autostart.enable());
  const auto verdict = testkit::desktop_file_validate(autostart.entry_path());
  EXPECT_TRUE(verdict.passed) << verdict.output;
  EXPECT_NE(testkit::read_file(autostart.entry_path())
                .find(R"(Exec="/opt/my \\"maps\\"/100%% \\$HOME/back\\\\slash/vorda-doro" )"
                      "--minimized\n"),
            std::string::npos);
  const auto text = testkit::read_file(autostart.entry_path());
  for (const char* line :
       {"\nIcon=ruz.irozidavo.zevivir\n", "\nStartupWMClass=ruz.irozidavo.zevivir\n",
        "\nX-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

}  // namespace
}  // namespace vorda::shell
