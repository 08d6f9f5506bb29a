// show_main_window as the splash page calls it, on the headless windows.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "testkit/test_app.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;
using testkit::TestApp;
using testkit::TestAppOptions;

// The cast is unchecked and the result is dereferenced, so the label must name a window that
// exists in the headless shell.
shell::HeadlessWindow& window(TestApp& t, const char* label) {
  return static_cast<shell::HeadlessWindow&>(*t.shell().window(label));
}

TEST(ShowMainWindow, ShowsAndFocusesMainHidesSplashAndNudges) {
  TestApp t;
  auto& main = window(t, "main");
  auto& splash = window(t, "splashscreen");
  // Taken before the command runs, because the nudge changes the size for a moment and a later
  // reading could catch the wider value.
  const shell::PixelSize before = main.inner_size().value();
  auto reply = t.invoke("show_main_window");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  EXPECT_TRUE(main.is_visible());
  EXPECT_TRUE(main.focused());
  EXPECT_FALSE(main.unminimized()) << "the command does not unminimize";
  EXPECT_FALSE(splash.is_visible());

  // One pixel wider for a moment, then back to the size it had.
  for (int i = 0; i < 100 && main.sizes_set().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  t.shell().drain();
  auto history = main.sizes_set();
  // The wait above gives up after 100 polls of 10 ms, about a second, so a missing nudge fails
  // here instead of hanging the test.
  ASSERT_EQ(history.size(), 2u);
  // Turns a size into a pair, which GoogleTest can both compare and print.
  auto wh = [](shell::PixelSize s) { return std::pair{s.width, s.height}; };
  EXPECT_EQ(wh(history[0]), std::pair(before.width + 1, before.height));
  EXPECT_EQ(wh(history[1]), wh(before));
  EXPECT_EQ(wh(main.inner_size().value()), wh(before));
}

TEST(ShowMainWindow, ConcurrentCallsNudgeOneAtATimeAndLeaveTheSizeFromBefore) {
  TestApp t;
  auto& main = window(t, "main");
  const shell::PixelSize before = main.inner_size().value();
  // The launch policy used below forces a thread for each call. Deferred calls would run one after
  // another inside get() and would not overlap at all.
  std::vector<std::future<testkit::Reply>> calls;
  for (int i = 0; i < 20; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return t.invoke("show_main_window"); }));
  // The main thread answers meanwhile.
  const auto start = std::chrono::steady_clock::now();
  // The reply is JSON text, so the quotation marks belong to the expected value.
  EXPECT_EQ(t.invoke("get_app_version").text, R"("1.3.0")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  for (auto& call : calls) EXPECT_EQ(call.get().text, "null");

  // Past the last nudge that any call could have started.
  std::this_thread::sleep_for(500ms);
  t.shell().drain();
  const auto history = main.sizes_set();
  // The number of nudges is left open; what matters is that they come in whole pairs, one wider
  // and one back.
  ASSERT_GE(history.size(), 2u);
  ASSERT_EQ(history.size() % 2, 0u);
  // With a width of 800, two nudges must read 801, 800, 801, 800. Overlapping ones could give 801,
  // 801, or take 801 as the starting size and leave the window a pixel too wide.
  for (std::size_t i = 0; i < history.size(); i += 2) {
    EXPECT_EQ(history[i].width, before.width + 1) << i;
    EXPECT_EQ(history[i + 1].width, before.width) << i;
    EXPECT_EQ(history[i + 1].height, before.height) << i;
  }
  EXPECT_EQ(main.inner_size().value().width, before.width);
  EXPECT_EQ(main.inner_size().value().height, before.height);
}

TEST(ShowMainWindow, AgainWithTheSplashAlreadyHidden) {
  TestApp t;
  ASSERT_TRUE(t.invoke("show_main_window").ok);
  // The reply must be the same as the first time, so hiding a hidden splash is not an error.
  auto reply = t.invoke("show_main_window");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  EXPECT_FALSE(window(t, "splashscreen").is_visible());
}

TEST(ShowMainWindow, MissingWindowsAreSkipped) {
  TestAppOptions options;
  // Neither window exists for the first call, which must still answer with success and null.
  options.create_windows = false;
  TestApp t(std::move(options));
  auto reply = t.invoke("show_main_window");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");

  // Now only the splash exists, so the missing main window must not keep the command from hiding
  // it.
  t.shell().add_window("splashscreen", true);
  EXPECT_TRUE(t.invoke("show_main_window").ok);
  EXPECT_FALSE(window(t, "splashscreen").is_visible());
}

}  // namespace
}  // namespace vorda
