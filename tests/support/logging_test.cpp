#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "support/logging.h"

namespace vorda::log {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
  const char* filter;
  const char* target;
  level_enum level;
};

class LogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, ChoosesTheMostSpecificDirective) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_filter(c.filter).level_for(c.target), c.level) << c.filter << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    ::testing::Values(
        FilterCase{"info", "vorda_doro_desktop", level_enum::info},
        FilterCase{"debug", "vorda_doro_desktop::storage", level_enum::debug},
        FilterCase{"vorda_doro_desktop=info", "vorda_doro_desktop::routing", level_enum::info},
        FilterCase{"vorda_doro_desktop=info", "vorda_doro_desktopx", level_enum::off},
        FilterCase{"vorda_doro_desktop=info", "other", level_enum::off},
        FilterCase{"warn,vorda_doro_desktop::storage=debug", "vorda_doro_desktop::storage",
                   level_enum::debug},
        FilterCase{"warn,vorda_doro_desktop::storage=debug", "vorda_doro_desktop",
                   level_enum::warn},
        FilterCase{"vorda_doro_desktop=warn,vorda_doro_desktop::p2p=trace",
                   "vorda_doro_desktop::p2p", level_enum::trace},
        FilterCase{"vorda_doro_desktop", "vorda_doro_desktop::p2p", level_enum::trace},
        FilterCase{"INFO", "vorda_doro_desktop", level_enum::info}));

TEST(LogFilter, MalformedDirectivesWarnAndAreSkipped) {
  std::vector<std::string> warnings;
  auto f = parse_filter("vorda_doro_desktop=loud,info", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(f.level_for("vorda_doro_desktop"), level_enum::info);
}

TEST(LogText, OutsideTextStaysOnOneLine) {
  struct Case {
    std::string_view in, printable, quoted;
  };
  const Case cases[] = {
      {R"(C:\a "b")", R"(C:\x5ca "b")", R"("C:\\a \"b\"")"},
      {"a\nb\rc\x1b[31m\x7f", R"(a\x0ab\x0dc\x1b[31m\x7f)", R"("a\x0ab\x0dc\x1b[31m\x7f")"},
      {std::string_view("\0x", 2), R"(\x00x)", R"("\x00x")"},
      {"Gerät ☂", "Gerät ☂", "\"Gerät ☂\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.in), c.printable) << c.in;
    EXPECT_EQ(debug_quoted(c.in), c.quoted) << c.in;
  }
}

// A test's capture comes and goes while the program's threads keep logging: neither side may see
// a sink half added or half removed, and after removal nothing more is written into it.
TEST(LogSinks, AddedAndRemovedWhileOtherThreadsLog) {
  auto logger = get("sink_race");
  logger->set_level(spdlog::level::info);
  testing::internal::CaptureStderr();  // the terminal's copy of the lines
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int n = 0; n < 5000 && !done; ++n) logger->info("line");
    });
  for (int i = 0; i < 2000; ++i) {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    add_sink("sink_race", sink);
    remove_sink("sink_race", sink);
    const auto written = lines.str().size();
    std::this_thread::yield();
    EXPECT_EQ(lines.str().size(), written);
  }
  done = true;
  for (auto& w : writers) w.join();
  logger->set_level(spdlog::level::off);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vorda::log
