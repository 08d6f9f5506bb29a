#include <gtest/gtest.h>
#include <stdlib.h>

#include "routing/engine_config.h"
#include "routing/engine_host.h"
#include "testkit/test_app.h"
#include "town_tiles.h"

namespace vorda::routing {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

EngineConfig config_for(const std::filesystem::path& tiles) {
  return *engine_config_from_json(engine_config_text(tiles.string()));
}

EngineHostOptions stub_host(const char* mode) {
  setenv("VORDA_STUB_HOST_MODE", mode, 1);
  EngineHostOptions options;
  options.script = VORDA_ROUTING_STUB_HOST;
  options.start_timeout = 20s;  // Node may start slowly on a busy machine
  options.answer_timeout = 500ms;
  return options;
}

const char* kRoute = R"({"action":"route","request":{"costing":"auto","locations":[]}})";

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

TEST(EngineHost, StartFailures) {
  TempDir dir;
  EngineHostOptions hang = stub_host("hang-init");
  hang.start_timeout = 1500ms;
  auto hung = start_engine_host(config_for(dir.path()), hang);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "the routing engine did not answer within 1500 ms");

  EngineHostOptions missing = stub_host("");
  missing.node = "/nonexistent/node";
  auto none = start_engine_host(config_for(dir.path()), missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("could not start the routing engine host (/nonexistent/node)", 0),
            0u)
      << none.error();

  auto empty = engine_actor_new(config_for(dir.path()));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Failed to load tileset");
}

TEST(EngineHost, RealEngineAnswersInJson) {
  auto actor = engine_actor_new(config_for(testing::town_data_root() / "routing-tiles"));
  ASSERT_TRUE(actor.ok()) << actor.error();
  auto answer = engine_act(**actor, R"({"action":"route","request":{"costing":"auto","locations":[)"
                                    R"({"lat":50.0,"lon":10.0},{"lat":50.006,"lon":10.006}]}})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->format, static_cast<int>(EngineFormat::Json));
  EXPECT_EQ(answer->bytes.rfind(R"({"trip":)", 0), 0u);
  // A failed action leaves the engine serving.
  auto refused =
      engine_act(**actor, R"({"action":"route","request":{"costing":"auto","locations":[]}})");
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE((*actor)->alive());
}

}  // namespace
}  // namespace vorda::routing
