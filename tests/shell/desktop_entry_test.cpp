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
    std::string_view line;
  } cases[] = {
      {{{"/usr/bin/vorda"}, {"--minimized"}}, "Exec=/usr/bin/vorda --minimized"},
      {{{"/home/a b/vorda"}, {"--minimized"}}, R"(Exec="/home/a b/vorda" --minimized)"},
      {{{"/x/100%"}}, "Exec=/x/100%%"},
      {{{"/x/50% off"}}, R"(Exec="/x/50%% off")"},
      {{{"/x/$HOME"}}, R"(Exec="/x/\\$HOME")"},
      {{{"/x/a\"b"}}, R"(Exec="/x/a\\"b")"},
      {{{"/x/back\\slash"}}, R"(Exec="/x/back\\\\slash")"},
      {{{"/x/`cmd`"}}, R"(Exec="/x/\\`cmd\\`")"},
      {{{"/x/it's"}}, R"(Exec="/x/it's")"},
      {{{"/x/line\nend"}}, R"(Exec="/x/line\nend")"},
      {{{"/x/tab\there"}}, R"(Exec="/x/tab\there")"},
      {{{"/x/prog"}, {""}}, R"(Exec=/x/prog "")"},
      {{{"/opt/vorda/current/vorda", true}}, R"(Exec="/opt/vorda/current/vorda")"},
  };
  for (const auto& c : cases) {
    const auto text = desktop_entry_text({{"Exec", desktop_exec(c.arguments)}});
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
  // TryExec holds the path itself: a string value, escaped but not quoted.
  for (const char* line :
       {"\nIcon=ruz.irozidavo.zevivir\n", "\nStartupWMClass=ruz.irozidavo.zevivir\n",
        "\nTryExec=/opt/my \"maps\"/100% $HOME/back\\\\slash/vorda-doro\n",
        "\nX-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Which entries run a program: an uninstall removes those and leaves the others.
TEST(DesktopEntry, AnEntryStartsTheProgramItsTryExecOrExecNames) {
  const fs::path program = "/home/u/my apps/vorda-doro/current/vorda-doro";
  const auto quoted = desktop_exec({{program.string(), true}});
  const auto plain = desktop_exec({{"/usr/lib/vorda-doro/vorda-doro"}, {"--minimized"}});
  struct Case {
    std::string text;
    fs::path program;
    bool starts;
  } cases[] = {
      {application_entry_text("Vorda Doro", quoted, {try_exec_key(program)}), program, true},
      // Written before entries carried TryExec: the Exec line alone.
      {desktop_entry_text({{"Exec", quoted}}), program, true},
      {desktop_entry_text({{"Exec", plain}}), "/usr/lib/vorda-doro/vorda-doro", true},
      // Another installation's entry, and a program whose name only begins the same.
      {application_entry_text("Vorda Doro", plain,
                              {try_exec_key("/usr/lib/vorda-doro/vorda-doro")}),
       program, false},
      {desktop_entry_text({{"Exec", plain}}), "/usr/lib/vorda-doro/vorda", false},
      {desktop_entry_text({{"TryExec", program.string() + "2"}}), program, false},
      {"", program, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_starts_program(c.text, c.program), c.starts) << c.program << "\n" << c.text;
}

}  // namespace
}  // namespace vorda::shell
