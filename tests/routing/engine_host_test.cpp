/*
 * Drives the engine host process through start_engine_host and engine_act, with a stub program
 * that misbehaves on demand and with the real engine. stub_host chooses the stub's behaviour and
 * short time limits, config_for supplies the tile folder and route the request. Failures arrive as
 * error text in the result, while alive() tells whether the actor can still be used. The tests
 * thereby separate a host that broke, which is dropped, from an engine that merely refused a
 * request.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "routing/engine_config.h"
#include "routing/engine_host.h"
#include "testkit/test_app.h"
#include "town_tiles.h"

namespace vorda::routing {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

// The folder need not hold any tiles: the stub starts on an empty one, and only the real engine
// fails to load it.
EngineConfig config_for(const std::filesystem::path& tiles) {
  return *engine_config_from_json(engine_config_text(tiles.string()));
}

EngineConfig town_config() { return config_for(testing::town_data_root() / "routing-tiles"); }

// The mode travels in this process's environment and each call overwrites the last, so start the
// host before calling this again for another mode.
EngineHostOptions stub_host(const char* mode) {
  setenv("VORDA_STUB_HOST_MODE", mode, 1);
  EngineHostOptions options;
  options.program = VORDA_ROUTING_STUB_HOST;
  options.start_timeout = 20s;  // a busy machine may start a program slowly
  // Short, so that the hanging case costs half a second; the expected message below quotes the
  // same 500 ms.
  options.answer_timeout = 500ms;
  return options;
}

EngineOptions route(const char* request) {
  return *engine_request_to_options(request, kActionRoute);
}

// Well formed but without locations. That is enough for the stub, while the real engine turns it
// down, which the last test relies on.
const EngineOptions kRoute = route(R"({"costing":"auto","locations":[]})");

TEST(EngineHost, MisbehavingHostsFailTheCallAndAreDropped) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"hang", "the routing engine did not answer within 500 ms"},
      {"crash", "the routing engine stopped unexpectedly (exit status 3)"},
      {"garbage", "the routing engine gave an answer that is not one"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto actor = start_engine_host(config_for(dir.path()), stub_host(c.mode));
    ASSERT_TRUE(actor.ok()) << c.mode << ": " << actor.error();
    // Starting has to succeed in each of these modes; the fault shows only when the first request
    // is made.
    EXPECT_TRUE((*actor)->alive());
    auto answer = engine_act(**actor, kRoute);
    ASSERT_FALSE(answer.ok()) << c.mode;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE((*actor)->alive()) << c.mode;
    // A dropped host answers nothing more, without waiting again.
    auto again = engine_act(**actor, kRoute);
    EXPECT_EQ(again.error(), c.error);
  }
}

TEST(EngineHost, AnswerBytesArriveAsTheHostWroteThem) {
  TempDir dir;
  auto actor = start_engine_host(config_for(dir.path()), stub_host("format:2"));
  ASSERT_TRUE(actor.ok()) << actor.error();
  auto answer = engine_act(**actor, kRoute);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->format, 2);
  // The line break and the byte \xff, which is not valid UTF-8, must come through untouched, so
  // the answer cannot have been parsed and written again on the way.
  EXPECT_EQ(answer->bytes, "{\"trip\":\n{\"legs\":[{\"summary\":{},\"shape\":\"a\xff\\\"b\"}]}}");
  // The 2 here is an action, standing where kActionRoute stands elsewhere, and has nothing to do
  // with the answer's format above.
  EXPECT_FALSE(engine_request_to_options("{}", 2).ok());
}

// The caller looks for the answer without sleeping only for a moment; an answer that comes later,
// or in parts, is still awaited and read whole.
TEST(EngineHost, LateAnswersInPartsAreReadWhole) {
  TempDir dir;
  auto actor = start_engine_host(config_for(dir.path()), stub_host("late"));
  ASSERT_TRUE(actor.ok()) << actor.error();
  // The second call shows that the first left nothing unread: any leftover bytes would be taken
  // for the start of the next answer.
  for (int call = 0; call < 2; ++call) {
    auto answer = engine_act(**actor, kRoute);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->bytes, std::string(100000, 'x'));
  }
  EXPECT_TRUE((*actor)->alive());
}

TEST(EngineHost, StartFailures) {
  TempDir dir;
  EngineHostOptions hang = stub_host("hang-init");
  // The answer limit is still 500 ms, so the 1500 ms in the message shows that starting is timed
  // by its own limit.
  hang.start_timeout = 1500ms;
  auto hung = start_engine_host(config_for(dir.path()), hang);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "the routing engine did not answer within 1500 ms");

  EngineHostOptions missing = stub_host("");
  missing.program = "/nonexistent/host";
  auto none = start_engine_host(config_for(dir.path()), missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("could not start the routing engine host (/nonexistent/host)", 0),
            0u)
      << none.error();

  // Here the real host runs, and the engine's own failure to load an empty folder comes back as
  // the error.
  auto empty = engine_actor_new(config_for(dir.path()));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Failed to load tileset");
}

TEST(EngineHost, LoadsOnlyThePinnedEnginePackage) {
  TempDir dir;
  const auto other = dir.path() / "other";
  std::filesystem::create_directories(other);
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // host looks at it.
  std::ofstream(other / "package.json") << R"({"name":"@valhallajs/valhallajs","version":"3.6.2"})";
  const auto absent = dir.path() / "absent";
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {other, "the engine package at " + other.string() + " is version 3.6.2, not 3.6.1"},
      {absent, "no engine package at " + absent.string() + " (run scripts/setup)"},
  };
  for (const auto& [package, error] : cases) {
    // Only the package argument changes. With the town's tiles in place, a failure to start can
    // come only from the package.
    EngineHostOptions options = engine_host_options_from_environment();
    options.arguments = {"--package", package.string()};
    auto actor = start_engine_host(town_config(), options);
    ASSERT_FALSE(actor.ok());
    EXPECT_EQ(actor.error(), error);
  }
  // The counterpart to the cases above: the same options start once they name the expected
  // package.
  EngineHostOptions pinned = engine_host_options_from_environment();
  pinned.arguments = {"--package", VORDA_ENGINE_PACKAGE_DIR};
  EXPECT_TRUE(start_engine_host(town_config(), pinned).ok());
}

TEST(EngineHost, RealEngineAnswersInJson) {
  auto actor = engine_actor_new(town_config());
  ASSERT_TRUE(actor.ok()) << actor.error();
  auto answer =
      engine_act(**actor, route(R"({"costing":"auto","locations":[)"
                                R"({"lat":50.0,"lon":10.0},{"lat":50.006,"lon":10.006}]})"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->format, static_cast<int>(EngineFormat::Json));
  EXPECT_EQ(answer->bytes.rfind(R"({"trip":)", 0), 0u);
  // A failed action leaves the engine serving.
  auto refused = engine_act(**actor, kRoute);
  EXPECT_EQ(refused.error(),
            "Route error: Insufficiently specified required parameter 'locations'");
  EXPECT_TRUE((*actor)->alive());
}

}  // namespace
}  // namespace vorda::routing
