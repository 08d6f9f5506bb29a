// Texts that a page sends as command arguments reach the log escaped: a line feed, a carriage
// return, a C1 control, a line separator or an escape sequence in them never starts a line of its
// own, and a bidirectional override never turns the rest of the line around.

#include <gtest/gtest.h>

#include <string>

#include "testkit/log_capture.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using json::Json;

struct LineCase {
  const char* command;
  Json args;
  const char* module;
  std::string line;
};

TEST(LogLines, ArgumentsFromThePageStayOnTheirLine) {
  const std::string hostile = "a\nb\r\x1b[2J\xC2\x85\xE2\x80\xA8\xE2\x80\xAEtxt.exe";
  const std::string escaped = R"(a\x0ab\x0d\x1b[2J\u{85}\u{2028}\u{202e}txt.exe)";
  const LineCase cases[] = {
      {"cancel_download",
       {{"downloadId", hostile}},
       "downloads",
       "Cancelling download: " + escaped},
      {"init_geocoding",
       {{"regionId", hostile}, {"dbPath", "/nowhere/" + hostile}},
       "geocoding",
       "Loading geocoding database for region '" + escaped + "' from: /nowhere/" + escaped},
      {"geocode_address",
       {{"query", hostile}},
       "geocoding",
       "Geocoding query: '" + escaped + "' in region None"},
      {"get_route",
       {{"request",
         {{"start_lat", 1.5},
          {"start_lon", 2},
          {"end_lat", 3},
          {"end_lon", 4},
          {"costing", hostile}}}},
       "routing",
       "Route request: (1.5, 2) -> (3, 4) via " + escaped},
  };
  for (const auto& c : cases) {
    testkit::TestApp app;
    testkit::LogCapture log(c.module);
    app.call(c.command, c.args);
    EXPECT_EQ(log.written(), std::vector<std::string>{c.line + "\n"}) << c.command;
  }
}

}  // namespace
}  // namespace vorda
