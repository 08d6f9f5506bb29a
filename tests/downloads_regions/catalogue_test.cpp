/*
 * Runs the get_available_downloads command against a loopback HTTP server and compares the reply
 * text: good catalogues come back as JSON in one fixed field order, while bad bodies, error
 * statuses, oversized bodies and an unreachable service are told apart by their messages. A case
 * first sets the route, then calls the fetch helper, which sends the request before it returns.
 * One server can therefore serve many cases in turn, each with a new app.
 */
#include <gtest/gtest.h>

#include "downloads/region_catalogue.h"
#include "testkit/loopback_http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda::testkit {
namespace {

constexpr const char* kPath = "/api/v1/desktop/downloads";

// The service's base address is read when the core starts, so each case starts its own.
Reply fetch(LoopbackHttpServer& server) {
  // Must precede the app, which reads the address as it starts; locals die in reverse order, so it
  // also outlives the app.
  ApiBase base(server.url());
  RootedApp a;
  return a.invoke("get_available_downloads", "{}");
}

TEST(RegionCatalogue, PassesRecordsThroughInFieldOrder) {
  LoopbackHttpServer server;
  // In the second case the keys are out of order, x is unknown and address_data is absent: the
  // answer reorders, drops x and writes null. The third gives the record as an array, read by
  // position, so the fifth item becomes address_data.
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {"[]", "[]"},
      {R"([{"name":"Ohio","bbox":[1,2],"region_id":"ohio","description":"d",
            "map_tiles":{"last_updated":"2024","checksum_sha256":"AB","size_bytes":12,"url":"u","x":1},
            "routing_tiles":null}])",
       R"([{"region_id":"ohio","name":"Ohio","description":"d","routing_tiles":null,"address_data":null,"map_tiles":{"url":"u","size_bytes":12,"checksum_sha256":"AB","last_updated":"2024"}}])"},
      {R"([["iowa","Iowa","d",null,["u",1,"c","t"],null]])",
       R"([{"region_id":"iowa","name":"Iowa","description":"d","routing_tiles":null,"address_data":{"url":"u","size_bytes":1,"checksum_sha256":"c","last_updated":"t"},"map_tiles":null}])"},
  };
  for (const auto& c : cases) {
    server.route(kPath, {.body = c.body});
    auto r = fetch(server);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, c.answer);
  }
}

TEST(RegionCatalogue, RefusesBadBodiesAndStatuses) {
  LoopbackHttpServer server;
  // After the missing name come a tile record without last_updated, a repeated key, an array that
  // is too short, an object in place of the list and a negative size.
  const char* bad_bodies[] = {
      R"([{"region_id":"o","description":"d"}])",  // no name
      R"([{"region_id":"o","name":"n","description":"d","map_tiles":{"url":"u","size_bytes":1,"checksum_sha256":"c"}}])",
      R"([{"region_id":"o","region_id":"p","name":"n","description":"d"}])",
      R"([["o","n"]])",
      R"({"region_id":"o"})",
      R"([{"region_id":"o","name":"n","description":"d","map_tiles":{"url":"u","size_bytes":-1,"checksum_sha256":"c","last_updated":"t"}}])",
      "not json",
  };
  for (const char* body : bad_bodies) {
    server.route(kPath, {.body = body});
    auto r = fetch(server);
    EXPECT_TRUE(r.text.starts_with("Failed to parse downloads list: ")) << body << " -> " << r.text;
  }
  server.route(kPath, {.status = 500, .body = "oops"});
  EXPECT_EQ(fetch(server).text, "Server returned error: 500 Internal Server Error");
  // 599 has no registered reason phrase, so the message carries a placeholder instead.
  server.route(kPath, {.status = 599, .body = ""});
  EXPECT_EQ(fetch(server).text, "Server returned error: 599 <unknown status code>");
  // The body is held whole, so it has a bound; a catalogue of exactly the bound is read.
  server.route(kPath, {.generated_size = downloads::kCatalogueBodyLimit + 1});
  EXPECT_EQ(fetch(server).text, "Failed to parse downloads list: the body exceeds 16777216 bytes");
  server.route(kPath, {.generated_size = downloads::kCatalogueBodyLimit});
  auto at_bound = fetch(server).text;  // read whole, then refused by the parser
  EXPECT_TRUE(at_bound.starts_with("Failed to parse downloads list: ")) << at_bound;
  EXPECT_EQ(at_bound.find("exceeds"), std::string::npos) << at_bound;
}

TEST(RegionCatalogue, ReportsAServiceThatCannotBeReached) {
  // Relies on nothing listening on port 1 of the loopback address.
  ApiBase base("http://127.0.0.1:1");
  RootedApp a;
  auto r = a.invoke("get_available_downloads", "{}");
  EXPECT_TRUE(r.text.starts_with("Failed to fetch downloads list: ")) << r.text;
}

}  // namespace
}  // namespace vorda::testkit
