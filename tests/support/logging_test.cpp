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
    std::string_view in, printable;
    std::string_view quoted = {};  // empty: the printable form between quotes
  };
  const Case cases[] = {
      {R"(C:\a "b")", R"(C:\x5ca "b")", R"("C:\\a \"b\"")"},
      {"a\nb\rc\x1b[31m\x7f", R"(a\x0ab\x0dc\x1b[31m\x7f)"},
      {std::string_view("\0x", 2), R"(\x00x)"},
      {"Gerät ☂ \xF0\x9F\x98\x80", "Gerät ☂ \xF0\x9F\x98\x80"},
      // C1 controls written as characters: NEL ends a line, the 8-bit CSI starts an escape.
      {"a\xC2\x85"
       "b\xC2\x9B"
       "31m\xC2\x80\xC2\x9F",
       R"(a\u{85}b\u{9b}31m\u{80}\u{9f})"},
      {"line\xE2\x80\xA8"
       "sep\xE2\x80\xA9",
       R"(line\u{2028}sep\u{2029})"},
      // Embeddings, overrides, isolates and marks: each would reorder what follows it.
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "gnp.exe",
       R"(\u{202a}\u{202b}\u{202c}\u{202d}\u{202e}gnp.exe)"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"(\u{2066}\u{2067}\u{2068}\u{2069})"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R"(\u{200e}\u{200f}\u{61c})"},
      // Their neighbours are ordinary characters.
      {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D",
       "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D"},
      // Bytes that are no UTF-8, each written as it came: lone bytes, overlong forms (of "/" and
      // of NUL), a surrogate, a value past U+10FFFF, sequences cut short inside and at the end.
      {"a\x85\xFF\xFEz", R"(a\x85\xff\xfez)"},
      {"\xC0\xAF\xE0\x80\xAF\xC0\x80", R"(\xc0\xaf\xe0\x80\xaf\xc0\x80)"},
      {"\xED\xA0\x80\xED\xBF\xBF", R"(\xed\xa0\x80\xed\xbf\xbf)"},
      {"\xF4\x90\x80\x80\xF5\x80", R"(\xf4\x90\x80\x80\xf5\x80)"},
      {"\xE2\x80x\xF0\x9F\x98\xE2\x80", R"(\xe2\x80x\xf0\x9f\x98\xe2\x80)"},
      {"\xE2\x80\xE2\x80\xA8", R"(\xe2\x80\u{2028})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.in), c.printable) << c.printable;
    const std::string quoted =
        c.quoted.empty() ? "\"" + std::string(c.printable) + "\"" : std::string(c.quoted);
    EXPECT_EQ(debug_quoted(c.in), quoted) << c.printable;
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
