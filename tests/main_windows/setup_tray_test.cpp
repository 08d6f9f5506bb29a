// The set-up handler's tray step and its one-time start with the log-on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/setup_tray.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testkit::TestApp;

// Built from the folders of the given TestApp, so each test looks at the marker of its own app.
fs::path marker(TestApp& t) { return t.shell().folders().config / startup::kAutostartMarker; }

TEST(SetupTray, GivesTheIconItsTooltipMenuAndHandlers) {
  TestApp t;
  auto& tray = t.shell().add_tray("main");
  ASSERT_TRUE(startup::setup_tray(t.app()));
  EXPECT_EQ(tray.tooltip, "Vorda Doro");
  ASSERT_EQ(tray.menu.size(), 2u);
  EXPECT_EQ(tray.menu[0].id, "tray-show");
  EXPECT_EQ(tray.menu[0].text, "Open Vorda Doro");
  EXPECT_EQ(tray.menu[1].id, "tray-quit");
  EXPECT_EQ(tray.menu[1].text, "Quit Vorda Doro");
  EXPECT_FALSE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.menu_handler);
  ASSERT_TRUE(tray.icon_handler);
}

TEST(SetupTray, WithoutTheIconSucceeds) {
  TestApp t;
  // A tray exists, but not under the id "main". The set-up must still succeed, and must not fill
  // in this other tray instead.
  t.shell().add_tray("other");
  EXPECT_TRUE(startup::setup_tray(t.app()));
  EXPECT_TRUE(static_cast<shell::HeadlessTray*>(t.shell().tray("other"))->menu.empty());
}

TEST(TrayHandlers, ShowQuitAndLeftClick) {
  TestApp t;
  auto& tray = t.shell().add_tray("main");
  ASSERT_TRUE(startup::setup_tray(t.app()));
  auto& main = static_cast<shell::HeadlessWindow&>(*t.shell().window("main"));

  // Events other than a released left click, and unknown items, leave the window alone.
  for (auto event : {"click:left:down", "click:right:up", "double-click:left:down", "enter"})
    tray.icon_handler(event);
  tray.menu_handler("tray-other");
  EXPECT_FALSE(main.is_visible());
  // The exit code is empty until something asks to quit, which is different from the 0 expected
  // after "tray-quit".
  EXPECT_FALSE(t.shell().exit_code());

  // Checked beforehand so that the true after the click can only come from the icon handler.
  EXPECT_FALSE(main.unminimized());
  tray.icon_handler("click:left:up");
  EXPECT_TRUE(main.is_visible());
  EXPECT_TRUE(main.unminimized());
  EXPECT_TRUE(main.focused());

  // Hidden again, since the click has already shown the window and the menu item would otherwise
  // have nothing to prove.
  main.hide();
  tray.menu_handler("tray-show");
  EXPECT_TRUE(main.is_visible());

  tray.menu_handler("tray-quit");
  EXPECT_EQ(t.shell().exit_code(), 0);
}

struct MarkerCase {
  // Also serves as the generated test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  bool registered_before;
  bool marker_before;
  bool fail_query;
  bool fail_enable;
  // Counts only the calls made by the code under test, without the one that the preparation may
  // make.
  int expected_enable_calls;
  bool expected_marker;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.what; }

class AutostartMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(AutostartMarker, RegistersOncePerUser) {
  const auto& c = GetParam();
  TestApp t;
  auto& autostart = t.shell().autostart();
  if (c.registered_before) {
    ASSERT_TRUE(autostart.enable());
  }
  // The preparation above uses the same object, so the expectation compares the difference.
  // "AlreadyRegistered" enables once itself and then allows 0 further calls.
  int calls_before = autostart.enable_calls();
  if (c.marker_before) {
    fs::create_directories(marker(t).parent_path());
    // One byte on purpose: a marker written by the program is empty, so the size check below is
    // limited to markers that were not there before.
    std::ofstream(marker(t)).put('\n');
  }
  // The faults are set only after the preparation, whose own enable() must succeed.
  autostart.fail_query = c.fail_query;
  autostart.fail_enable = c.fail_enable;

  startup::enable_autostart_on_first_run(t.app());

  EXPECT_EQ(autostart.enable_calls() - calls_before, c.expected_enable_calls);
  EXPECT_EQ(fs::exists(marker(t)), c.expected_marker);
  if (c.expected_marker && !c.marker_before) {
    EXPECT_EQ(fs::file_size(marker(t)), 0u);
  }
}

// An existing registration is left alone and gets no marker. A failed registration still leaves
// one, so a later start does not try again. A failed query counts as "not registered", yet an
// existing marker still prevents the call.
INSTANTIATE_TEST_SUITE_P(
    SetupApp, AutostartMarker,
    ::testing::Values(MarkerCase{"FirstRun", false, false, false, false, 1, true},
                      MarkerCase{"AlreadyRegistered", true, false, false, false, 0, false},
                      MarkerCase{"TurnedOffByTheUser", false, true, false, false, 0, true},
                      MarkerCase{"RegistrationFails", false, false, false, true, 1, true},
                      MarkerCase{"QueryFailsCountsAsNo", false, false, true, false, 1, true},
                      MarkerCase{"QueryFailsWithMarker", false, true, true, false, 0, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AutostartMarkerFolder, IsCreatedWhenMissing) {
  TestApp t;
  // Takes away the marker's parent folder, so writing the marker depends on the folder being
  // created first.
  fs::remove_all(t.shell().folders().config);
  startup::enable_autostart_on_first_run(t.app());
  EXPECT_TRUE(fs::is_regular_file(marker(t)));
  // A second start finds the marker and leaves the registration alone.
  startup::enable_autostart_on_first_run(t.app());
  EXPECT_EQ(t.shell().autostart().enable_calls(), 1);
}

}  // namespace
}  // namespace vorda
