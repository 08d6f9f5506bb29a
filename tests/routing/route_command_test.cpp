/*
 * Runs the routing commands end to end through TestApp, from the JSON arguments to the reply, over
 * a small town's map tiles. RoutingCommands points the app at the town data. Its tests call init()
 * before a route can be answered, and some then call record(), so that last_request() shows what
 * the engine was sent. RoutingFolders leaves the data root to each test, which can then move,
 * empty or add tiles in a temporary folder. The last tests find the engine's separate host process
 * through /proc and pause, kill or replace it, to see what the commands answer meanwhile.
 */
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "routing/routing_state.h"
#include "testkit/test_app.h"
#include "town_tiles.h"

namespace vorda::routing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Point;
using testkit::Reply;
using testkit::TempDir;
using testkit::TestApp;

// Neither costing nor extra is escaped. extra lands right after the closing quote of costing, so
// it must be empty or begin with a comma, as in ,"waypoints":[]. Being plain text, it can also
// repeat a key such as start_lat, which a built Json object could not hold.
std::string request_json(Point from, Point to, const std::string& costing,
                         const std::string& extra = "") {
  // Doubled braces come out of fmt as single ones; the plain {} pairs take the arguments.
  return fmt::format(
      R"({{"request":{{"start_lat":{},"start_lon":{},"end_lat":{},"end_lon":{},"costing":"{}"{}}}}})",
      from.lat, from.lon, to.lat, to.lon, costing, extra);
}

// Passes every action to the real engine and keeps the options it was given.
class RecordingActor : public EngineActor {
 public:
  // seen is held by reference, so the vector must outlive each act() call.
  RecordingActor(std::unique_ptr<EngineActor> inner, std::vector<std::string>& seen)
      : inner_(std::move(inner)), seen_(seen) {}
  Result<EngineAnswer> act(const EngineOptions& options) override {
    // Noted before the engine runs, so a request is on record even if the engine then refuses it.
    seen_.push_back(options.request);
    return inner_->act(options);
  }
  bool alive() const override { return inner_->alive(); }
  std::shared_ptr<const EngineTag> tag() const override { return inner_->tag(); }

 private:
  std::unique_ptr<EngineActor> inner_;
  std::vector<std::string>& seen_;
};

class RoutingCommands : public ::testing::Test {
 protected:
  // init_routing needs a data root, so it is set before each test body; NoDataRootYet shows the
  // start failing without one.
  void SetUp() override { t.app().data_root_cell().set(testing::town_data_root()); }

  void init() {
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without a fresh engine.
    auto r = t.invoke("init_routing", R"({"configPath":null})");
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.text, "true");
  }

  // Keeps what the engine receives from now on in `seen`.
  void record() {
    // Call this after init(), as it wraps the engine that is in the slot at that moment. The old
    // engine is moved into the wrapper before the wrapper takes its place, all under the lock. A
    // later init_routing puts in a new engine without the wrapper, and recording ends.
    auto state = t.app().states().get<RoutingState>();
    auto slot = state->actor.lock();
    **slot = std::make_unique<RecordingActor>(std::move(**slot), seen);
  }

  Json last_request() {
    // Calling back() on an empty vector is undefined, so the failure is noted and a null Json
    // returned instead.
    EXPECT_FALSE(seen.empty());
    return seen.empty() ? Json() : Json::parse(seen.back());
  }

  Reply route(Point from, Point to, const std::string& costing, const std::string& extra = "") {
    return t.invoke("get_route", request_json(from, to, costing, extra));
  }

  Json route_ok(Point from, Point to, const std::string& costing, const std::string& extra = "") {
    auto r = route(from, to, costing, extra);
    // ASSERT cannot be used in a function that returns a value. After a failure the test goes on
    // with whatever value the reply holds, so a caller that digs deep into it checks it first.
    EXPECT_TRUE(r.ok) << costing << extra << ": " << r.text;
    return r.value;
  }

  TestApp t;
  std::vector<std::string> seen;
};

TEST_F(RoutingCommands, EngineLifecycle) {
  EXPECT_EQ(t.invoke("is_routing_ready").text, "false");
  EXPECT_EQ(route(testing::kSouthWest, testing::kTownCentre, "car").text,
            "Routing engine not initialized. Call init_routing first.");
  init();
  EXPECT_EQ(t.invoke("is_routing_ready").text, "true");
  // A path given or not, the engine is the built-in one; a second start replaces the first.
  auto again = t.invoke("init_routing", R"({"configPath":"/nonexistent/config.json"})");
  EXPECT_EQ(again.text, "true");
  route_ok(testing::kSouthWest, testing::kTownCentre, "car");
  EXPECT_EQ(t.invoke("shutdown_routing").text, "null");
  EXPECT_EQ(t.invoke("is_routing_ready").text, "false");
  // Shutting down with no engine running is no error: it answers null, as the first shutdown did.
  EXPECT_EQ(t.invoke("shutdown_routing").text, "null");
  EXPECT_EQ(route(testing::kSouthWest, testing::kTownCentre, "car").text,
            "Routing engine not initialized. Call init_routing first.");
}

TEST_F(RoutingCommands, EveryCostingNameAnswersARouteOfItsMode) {
  init();
  // Each row holds the name given, then the travel mode and type expected of the first manoeuvre.
  // Letter case does not matter, and unknown names fall back to the car. "foot" counts as unknown
  // and is driven, while "WALK" gives a walking route.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"car", "drive", "car"},
      {"DRIVING", "drive", "car"},
      {"auto", "drive", "car"},
      {"scooter", "drive", "car"},
      {"", "drive", "car"},
      {"bicycle", "bicycle", "hybrid"},
      {"Cycling", "bicycle", "hybrid"},
      {"foot", "drive", "car"},
      {"WALK", "pedestrian", "foot"},
      {"truck", "drive", "truck"},
      {"motorcycle", "drive", "motorcycle"},
      {"bus", "drive", "bus"},
  };
  for (auto [costing, mode, type] : cases) {
    const Json r = route_ok(testing::kSouthWest, testing::kTownCentre, costing);
    // Stops at the first costing without a route, before the lookups below reach into legs that
    // are not there.
    ASSERT_TRUE(r.is_object()) << costing;
    const Json& first = r["trip"]["legs"][0]["maneuvers"][0];
    EXPECT_EQ(first["travel_mode"], mode) << costing;
    EXPECT_EQ(first["travel_type"], type) << costing;
    EXPECT_GT(r["summary"]["length_km"].get<double>(), 1.0) << costing;
  }
}

TEST_F(RoutingCommands, FootpathServesWalkersButNotCars) {
  init();
  // Collects the street names of all manoeuvres in travel order, with repeats.
  auto streets = [](const Json& r) {
    std::vector<std::string> names;
    for (const auto& m : r["maneuvers"])
      for (const auto& n : m["street_names"]) names.push_back(n);
    return names;
  };
  const Point corner{50.006, 10.006};
  const auto walk = streets(route_ok(testing::kSouthWest, corner, "walk"));
  const auto drive = streets(route_ok(testing::kSouthWest, corner, "car"));
  // Both checks are needed. The walker's route shows that Park Path is in the tiles and useful
  // between these two points, so its absence from the car's route comes from the costing alone.
  EXPECT_NE(std::find(walk.begin(), walk.end(), "Park Path"), walk.end());
  EXPECT_EQ(std::find(drive.begin(), drive.end(), "Park Path"), drive.end());
}

TEST_F(RoutingCommands, OneWayIsDrivenOnlyEastward) {
  init();
  // Market Street (lat 50.01) is one-way eastward: driving west takes another street.
  const Point west{50.01, 10.0041}, east{50.01, 10.0119};
  // A bar follows each name, so an exact match also counts them: a second manoeuvre on the same
  // street would give "Market Street|Market Street|".
  auto names = [&](Point a, Point b) {
    std::string all;
    const Json r = route_ok(a, b, "car");
    for (const auto& m : r["maneuvers"])
      for (const auto& n : m["street_names"]) all += n.get<std::string>() + "|";
    return all;
  };
  EXPECT_EQ(names(west, east), "Market Street|");
  const std::string back = names(east, west);
  // Only one street of the way back is pinned down; the whole text is printed if it is missing.
  EXPECT_NE(back.find("Maple Street"), std::string::npos) << back;
}

TEST_F(RoutingCommands, SummaryFlagsTheTollMotorwayAndTheFerry) {
  init();
  // The two trips differ in toll and ferry, so each of those flags is seen both true and false.
  // has_highway is seen false in FirstLegShapeAndManoeuvres.
  const Json toll = route_ok(testing::kTownCentre, testing::kVillage, "car")["summary"];
  EXPECT_EQ(toll["has_toll"], true);
  EXPECT_EQ(toll["has_highway"], true);
  EXPECT_EQ(toll["has_ferry"], false);
  const Json ferry = route_ok(testing::kTownCentre, testing::kIsland, "car")["summary"];
  EXPECT_EQ(ferry["has_ferry"], true);
  EXPECT_EQ(ferry["has_toll"], false);
}

TEST_F(RoutingCommands, FirstLegShapeAndManoeuvres) {
  init();
  auto reply = route(testing::kSouthWest, testing::kTownCentre, "car");
  ASSERT_TRUE(reply.ok) << reply.text;
  // Key order is part of what is checked here, and parsed values would not show it, so the raw
  // text is searched. rfind with position 0 looks at the very start only, which makes it a prefix
  // test.
  EXPECT_EQ(
      reply.text.rfind(R"({"trip":{"language":"en-US","legs":[{"maneuvers":[{"bearing_after":)", 0),
      0u)
      << reply.text.substr(0, 200);
  EXPECT_NE(reply.text.find(R"(},"summary":{"length_km":)"), std::string::npos);
  EXPECT_NE(
      reply.text.find(R"(,"has_toll":false,"has_ferry":false,"has_highway":false},"shape":")"),
      std::string::npos);
  const Json& r = reply.value;
  const Json& leg = r["trip"]["legs"][0];
  EXPECT_FALSE(r["shape"].get<std::string>().empty());
  // The top-level shape and manoeuvres repeat those of the first leg, and this route has no stops
  // that would add another.
  EXPECT_EQ(r["shape"], leg["shape"]);
  ASSERT_EQ(r["maneuvers"].size(), leg["maneuvers"].size());
  ASSERT_GE(r["maneuvers"].size(), 2u);
  const Json& start = r["maneuvers"][0];
  EXPECT_EQ(start["instruction"], leg["maneuvers"][0]["instruction"]);
  EXPECT_EQ(start["instruction"].get<std::string>().rfind("Drive ", 0), 0u) << start;
  EXPECT_EQ(start["begin_shape_index"], 0);
  EXPECT_TRUE(start["verbal_pre_transition"].is_string());
  const Json& arrive = r["maneuvers"].back();
  // The engine's "type" is called "maneuver_type" in the top-level list.
  EXPECT_EQ(arrive["maneuver_type"], leg["maneuvers"].back()["type"]);
  // An arrival without street names still carries the field, as an empty array, so a reader need
  // not handle null.
  EXPECT_EQ(arrive["street_names"], Json::array());
  // The same figures under other names: length becomes length_km and time becomes time_seconds.
  EXPECT_EQ(r["summary"]["length_km"], r["trip"]["summary"]["length"]);
  EXPECT_EQ(r["summary"]["time_seconds"], r["trip"]["summary"]["time"]);
}

TEST_F(RoutingCommands, WaypointsAsObjectsAndAsArrays) {
  init();
  record();
  const Point via{50.004, 10.012};
  const Json as_objects = route_ok(
      testing::kSouthWest, testing::kTownCentre, "car",
      R"(,"waypoints":[{"lat":50.004,"lon":10.012,"name":"ignored"},{"lat":50.008,"lon":10.002}])");
  // Copied now, because last_request() reads the newest entry and the next route adds one.
  const Json sent_objects = last_request();
  const Json as_arrays = route_ok(testing::kSouthWest, testing::kTownCentre, "car",
                                  R"(,"waypoints":[[50.004,10.012],[50.008,10.002]])");
  // Array waypoints are read as latitude, then longitude: [50.004,10.012] is sent as lat 50.004
  // and lon 10.012, the same as the object form.
  EXPECT_EQ(last_request(), sent_objects);
  EXPECT_EQ(as_arrays["summary"], as_objects["summary"]);
  std::vector<std::string> types;
  for (const auto& l : sent_objects["locations"]) types.push_back(l["type"]);
  // Start and end are stops, and the waypoints between them are only passed through, which keeps
  // the trip to one leg.
  EXPECT_EQ(types, (std::vector<std::string>{"break", "through", "through", "break"}));
  // Comparing the whole object also shows that "name" is not sent on.
  EXPECT_EQ(sent_objects["locations"][1],
            Json::parse(R"({"lat":50.004,"lon":10.012,"type":"through"})"));
  (void)via;

  for (const char* none : {"", R"(,"waypoints":null)", R"(,"waypoints":[])"}) {
    route_ok(testing::kSouthWest, testing::kTownCentre, "car", none);
    // A missing, null or empty list all leave just the start and the end.
    EXPECT_EQ(last_request()["locations"].size(), 2u) << none;
  }
  // A key repeated in a waypoint that the waypoint does not read is ignored, as at the top.
  route_ok(testing::kSouthWest, testing::kTownCentre, "car",
           R"(,"waypoints":[{"lat":50.004,"lon":10.012,"name":"a","name":"b"}])");
  EXPECT_EQ(last_request()["locations"].size(), 3u);

  // One or three numbers, a coordinate as text, or a field given twice in a waypoint as in the
  // request itself, are refused before the engine is asked.
  const std::size_t asked = seen.size();
  // The first field found repeated is the one named: with lon, lon, lat, lat the error is about
  // lon. A good waypoint ahead of a bad one does not save the request.
  const std::pair<const char*, const char*> refused[] = {
      {R"(,"waypoints":[[50.0]])", "invalid length 1, expected struct Waypoint with 2 elements"},
      {R"(,"waypoints":[[50.0,10.0,1.0]])", "invalid length 3, expected fewer elements in array"},
      {R"(,"start_lat":50.0)", "duplicate field `start_lat`"},
      {R"(,"waypoints":[[50.004,10.012],{"lat":50.004,"lat":50.005,"lon":10.012}])",
       "duplicate field `lat`"},
      {R"(,"avoid_locations":[{"lon":10.0,"lat":50.004,"lon":10.001}])", "duplicate field `lon`"},
      {R"(,"waypoints":[{"lon":1,"lon":2,"lat":3,"lat":4}])", "duplicate field `lon`"},
  };
  for (auto [extra, cause] : refused) {
    auto r = route(testing::kSouthWest, testing::kTownCentre, "car", extra);
    EXPECT_EQ(r.text, std::string("invalid args `request` for command `get_route`: ") + cause)
        << extra;
  }
  // The same rule for a request given as an array of its eight fields.
  auto as_array = t.invoke(
      "get_route",
      R"({"request":[50,10,50.01,10.01,[{"lat":50.004,"lon":10.012,"lat":50.005}],"car",null,null]})");
  // The waypoints stand fifth in the array form, after the four coordinates, and the costing
  // sixth. The repeated lat is found there too, with the same message.
  EXPECT_EQ(as_array.text, "invalid args `request` for command `get_route`: duplicate field `lat`");
  auto text = t.invoke(
      "get_route",
      R"({"request":{"start_lat":"50","start_lon":10,"end_lat":50,"end_lon":10,"costing":"car"}})");
  // Text that looks like a number is refused, not converted.
  EXPECT_EQ(
      text.text,
      R"(invalid args `request` for command `get_route`: invalid type: string "50", expected f64)");
  // The count has not moved since before the refusals, so none of these requests reached the
  // engine.
  EXPECT_EQ(seen.size(), asked);
}

TEST_F(RoutingCommands, AvoidLocationsPresentEmptyAndNull) {
  init();
  record();
  // Church Lane runs north from the start; avoiding a point on it takes the next lane.
  const Point from{50.0, 10.001}, to{50.008, 10.001};
  const Json avoided = route_ok(from, to, "car", R"(,"avoid_locations":[[50.004,10.0]])");
  // Points to avoid are sent as bare lat and lon, without the "type" that locations carry.
  EXPECT_EQ(last_request()["avoid_locations"], Json::parse(R"([{"lat":50.004,"lon":10.0}])"));
  std::string streets;
  for (const auto& m : avoided["maneuvers"])
    for (const auto& n : m["street_names"]) streets += n.get<std::string>() + "|";
  EXPECT_EQ(streets.find("Church Lane"), std::string::npos) << streets;
  // With nothing to avoid, the same trip takes Church Lane again, which shows that the avoided
  // point caused the detour above.
  for (const char* none : {R"(,"avoid_locations":[])", R"(,"avoid_locations":null)", ""}) {
    const Json direct = route_ok(from, to, "car", none);
    EXPECT_FALSE(last_request().contains("avoid_locations")) << none;
    EXPECT_NE(json::dump(direct["maneuvers"]).find("Church Lane"), std::string::npos) << none;
  }
}

TEST_F(RoutingCommands, CostingOptionsReachTheEngineUnchangedButFalseIgnoreClosures) {
  init();
  record();
  route_ok(
      testing::kSouthWest, testing::kTownCentre, "car",
      R"(,"costing_options":{"auto":{"use_tolls":0.5,"ignore_closures":false,"top_speed":90}})");
  // The dump sorts keys, so top_speed comes before use_tolls although it was given last. Only
  // ignore_closures is gone, because it was false; the next request shows that true is kept.
  EXPECT_EQ(json::dump(last_request()["costing_options"]),
            R"({"auto":{"top_speed":90,"use_tolls":0.5}})");
  route_ok(testing::kSouthWest, testing::kTownCentre, "car",
           R"(,"costing_options":{"auto":{"ignore_closures":true}})");
  EXPECT_EQ(json::dump(last_request()["costing_options"]), R"({"auto":{"ignore_closures":true}})");
  route_ok(testing::kSouthWest, testing::kTownCentre, "car", R"(,"costing_options":null)");
  // Null options count as no options: the key is left out, not sent as null.
  EXPECT_FALSE(last_request().contains("costing_options"));
  // The engine takes a number for the options too; it is passed on as it is.
  route(testing::kSouthWest, testing::kTownCentre, "car", R"(,"costing_options":7)");
  // The reply is not looked at, only the request, which RecordingActor notes before the engine can
  // object to it.
  EXPECT_EQ(last_request()["costing_options"], 7);
  EXPECT_EQ(last_request()["directions_options"],
            Json::parse(R"({"language":"en-US","units":"kilometers"})"));
}

TEST_F(RoutingCommands, RouteOutsideTheTilesCarriesTheEnginesError) {
  init();
  auto r = route(testing::kOutside, {10.01, 10.01}, "car");
  EXPECT_EQ(r.text, "Routing failed: Route error: No suitable edges near location");
  // An error for one route leaves the engine in service, unlike the death of its host in
  // KilledHostFailsTheRouteAndTheNextInitStartsAFreshOne.
  EXPECT_EQ(t.invoke("is_routing_ready").text, "true");
}

class RoutingFolders : public ::testing::Test {
 protected:
  TestApp t;
  TempDir dir;
};

TEST_F(RoutingFolders, EmptyTileFolderFailsToLoadAndKeepsAnEarlierEngine) {
  // A private copy, since the test moves and deletes the tile folder and the other tests read the
  // shared one.
  const fs::path root = testing::copy_town_data_root(dir.path());
  t.app().data_root_cell().set(root);
  fs::rename(root / "routing-tiles", dir.path() / "away");
  auto empty = t.invoke("init_routing");
  EXPECT_EQ(empty.text, "Failed to initialize Valhalla actor: Failed to load tileset");
  EXPECT_TRUE(fs::is_directory(root / "routing-tiles"));  // created before the engine was built
  EXPECT_EQ(t.invoke("is_routing_ready").text, "false");

  // remove() throws on a folder that is not empty, so this line also shows that the failed start
  // left nothing inside.
  fs::remove(root / "routing-tiles");
  fs::rename(dir.path() / "away", root / "routing-tiles");
  ASSERT_EQ(t.invoke("init_routing").text, "true");
  fs::rename(root / "routing-tiles", dir.path() / "away");
  fs::create_directories(root / "routing-tiles");
  EXPECT_EQ(t.invoke("init_routing").text,
            "Failed to initialize Valhalla actor: Failed to load tileset");
  // The engine already running must stay in its slot until a new one has loaded; giving it up
  // first would leave the app with none after this failure.
  EXPECT_EQ(t.invoke("is_routing_ready").text, "true");
}

TEST_F(RoutingFolders, TileFolderThatCannotBeCreated) {
  // An ordinary file stands where the data root belongs, so no folder can be created beneath it,
  // whatever rights the test runs with.
  std::ofstream(dir.path() / "file") << "x";
  t.app().data_root_cell().set(dir.path() / "file");
  auto r = t.invoke("init_routing");
  // Only the start of the message is fixed; the cause that follows is left open.
  EXPECT_EQ(r.text.rfind("Failed to create tiles directory: ", 0), 0u) << r.text;
}

TEST_F(RoutingFolders, NoDataRootYet) {
  // Starting needs a data root, but listing regions without one gives an empty list and not an
  // error.
  EXPECT_FALSE(t.invoke("init_routing").ok);
  EXPECT_EQ(t.invoke("get_available_routing_regions").text, "[]");
}

TEST_F(RoutingFolders, ArchiveRegionsUnpackedIntoTheTileFolderAreLoaded) {
  const fs::path root = testing::copy_town_data_root(dir.path());
  t.app().data_root_cell().set(root);
  // The archives are made beside the unpacked tiles, with member paths that start at the level
  // folders 0, 1 and 2, as the tiles do on disk.
  const fs::path tiles = root / "routing-tiles";
  // town.tar: exactly the unpacked tiles. stale.tar: a level-0 tile of another size.
  // notes.tar: no tiles at all. old: a region folder, which the engine never reads.
  const std::string script = fmt::format(
      "set -e; cd '{0}'; tar -cf town.tar 0 1 2; mkdir -p '{1}/stale/0/003'; "
      "echo x > '{1}/stale/0/003/197.gph'; tar -cf stale.tar -C '{1}/stale' 0; "
      "echo n > '{1}/notes'; tar -cf notes.tar -C '{1}' notes; mkdir old",
      tiles.string(), dir.path().string());
  // "set -e" ends the script at the first failing step with a non-zero status, so a half-made set
  // of archives stops the test here.
  ASSERT_EQ(std::system(script.c_str()), 0);
  ASSERT_EQ(t.invoke("init_routing").text, "true");
  std::map<std::string, bool> loaded;
  for (const auto& r : t.invoke("get_available_routing_regions").value)
    loaded[r["id"]] = r["loaded"];
  // An archive's id is its file name without ".tar". Comparing whole maps also rules out regions
  // beyond these four, such as the level folders.
  EXPECT_EQ(loaded, (std::map<std::string, bool>{
                        {"town", true}, {"stale", false}, {"notes", false}, {"old", false}}));
  EXPECT_EQ(t.invoke("shutdown_routing").text, "null");
  // Tiles on disk are not enough: with no engine running, even "town" counts as not loaded.
  for (const auto& r : t.invoke("get_available_routing_regions").value)
    EXPECT_EQ(r["loaded"], false) << r;
}

// The engine host this test's process started, found by its parent.
pid_t engine_host_pid() {
  // Stays -1 if no host is found, so callers must check it before passing it to kill(). If several
  // match, the last one listed wins.
  pid_t found = -1;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(fmt::format("/proc/{}/stat", e->d_name));
    std::string line;
    // Skips entries without a readable stat file. "/proc/./stat" can be read, but it holds system
    // totals with no ')' in the first line, so the check below drops it.
    if (!std::getline(stat, line)) continue;
    // The process name stands in parentheses and may itself hold spaces or ')', so the last one is
    // taken. In "42 (a) b) S 7", two characters past it comes "S 7": the state and the parent's
    // pid.
    auto close = line.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close == std::string::npos || sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2)
      continue;
    // With the error code, a link that cannot be read gives an empty path, which matches nothing,
    // where the other overload would throw and end the search.
    std::error_code ec;
    const auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", e->d_name), ec);
    // The executable's path is compared because Linux cuts the name in stat to 15 characters,
    // fewer than this one has. A zombie is passed over, as a dead host may stay listed until it is
    // reaped.
    if (ppid == getpid() && exe.filename() == "vorda-doro-engine-host" && state != 'Z')
      found = std::stoi(e->d_name);
  }
  closedir(proc);
  return found;
}

TEST_F(RoutingCommands, KilledHostFailsTheRouteAndTheNextInitStartsAFreshOne) {
  init();
  const pid_t host = engine_host_pid();
  ASSERT_GT(host, 0);
  ASSERT_EQ(kill(host, SIGKILL), 0);
  auto r = route(testing::kSouthWest, testing::kTownCentre, "car");
  EXPECT_EQ(r.text, "Routing failed: the routing engine stopped unexpectedly (signal 9)");
  // A dead host ends readiness at once, with no shutdown needed, and init() is enough to recover.
  EXPECT_EQ(t.invoke("is_routing_ready").text, "false");
  init();
  EXPECT_NE(engine_host_pid(), host);
  route_ok(testing::kSouthWest, testing::kTownCentre, "car");
}

// Far below the engine's 60 s answer time-out, and safe on a loaded machine.
constexpr std::chrono::seconds kMainThreadBound{1};

// A call of the main thread, and how long it took to answer.
std::pair<Reply, std::chrono::milliseconds> timed(TestApp& t, const char* command) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = t.invoke(command);
  return {r, std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)};
}

// A process that has ended keeps its /proc entry until its parent waits for it, so a missing entry
// means both ended and collected.
bool reaped(pid_t pid) { return !fs::exists(fmt::format("/proc/{}", pid)); }

// Holds the engine host still, so that a route is sure to be running while the test acts.
struct PausedHost {
  // The check on pid matters: kill() with -1, which engine_host_pid() returns when it finds
  // nothing, signals every process the caller may signal.
  explicit PausedHost(pid_t pid) : pid(pid) { paused = pid > 0 && kill(pid, SIGSTOP) == 0; }
  // Resumes the host even when a failed ASSERT leaves the test early, so that the app is not torn
  // down around a frozen process.
  ~PausedHost() { resume(); }
  void resume() {
    if (paused) kill(pid, SIGCONT);
    // Cleared so that the destructor does not signal again after an explicit resume; by then the
    // host may be gone and its pid in use elsewhere.
    paused = false;
  }
  pid_t pid;
  bool paused = false;
};

TEST_F(RoutingCommands, ShutdownDuringARouteAnswersOnceTheRouteHasItsAnswer) {
  init();
  const pid_t host = engine_host_pid();
  PausedHost paused(host);
  ASSERT_TRUE(paused.paused);
  auto routed = t.start(
      "get_route", Json::parse(request_json(testing::kSouthWest, testing::kTownCentre, "car")));
  // Give the route time to take the engine and wait for it.
  ASSERT_EQ(routed.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

  const auto asked = std::chrono::steady_clock::now();
  auto shut = t.start("shutdown_routing", Json::object());
  // Measures start() alone: asking for the shutdown must not block the caller while the route
  // holds the engine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kMainThreadBound);
  // The main thread keeps answering; the engine is out of service for anything asked from now on.
  const std::pair<const char*, const char*> calls[] = {
      {"get_app_version", R"("1.3.0")"},
      {"is_routing_ready", "false"},
  };
  for (auto [command, expected] : calls) {
    auto [reply, took] = timed(t, command);
    EXPECT_EQ(reply.text, expected) << command;
    EXPECT_LT(took, kMainThreadBound) << command;
  }
  // Readiness is already false, yet the shutdown's own answer is held back until the route is
  // done.
  EXPECT_EQ(shut.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "shutdown_routing answered while the route was running";

  // The frozen host now carries on and answers the route that began before the shutdown.
  paused.resume();
  ASSERT_EQ(routed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Reply route_reply = routed.get();
  ASSERT_TRUE(route_reply.ok) << route_reply.text;
  EXPECT_GT(route_reply.value["summary"]["length_km"].get<double>(), 1.0);
  ASSERT_EQ(shut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(shut.get().text, "null");

  // Checked once, without polling: when a shutdown has waited for a route, its answer comes only
  // after the host is gone.
  EXPECT_TRUE(reaped(host)) << "shutdown_routing answered before the engine was destroyed";
  EXPECT_EQ(route(testing::kSouthWest, testing::kTownCentre, "car").text,
            "Routing engine not initialized. Call init_routing first.");
  init();
  route_ok(testing::kSouthWest, testing::kTownCentre, "car");
}

TEST_F(RoutingCommands, ShutdownWithoutARouteEndsTheHost) {
  init();
  const pid_t host = engine_host_pid();
  ASSERT_GT(host, 0);
  auto [reply, took] = timed(t, "shutdown_routing");
  EXPECT_EQ(reply.text, "null");
  EXPECT_LT(took, kMainThreadBound);
  EXPECT_EQ(t.invoke("is_routing_ready").text, "false");
  // Here the reply may come before the host has ended, so this polls for up to 500 times 10 ms,
  // about 5 s.
  for (int i = 0; i < 500 && !reaped(host); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reaped(host)) << "the stopped host is destroyed and reaped off the main thread";
  EXPECT_EQ(route(testing::kSouthWest, testing::kTownCentre, "car").text,
            "Routing engine not initialized. Call init_routing first.");
}

TEST_F(RoutingCommands, MisbehavingHostAnswersAnErrorThroughTheCommand) {
  // The variable belongs to the whole test process and is read when a host is started, so it must
  // be set before init().
  setenv("VORDA_ROUTING_ENGINE_HOST", VORDA_ROUTING_STUB_HOST, 1);
  // Each row pairs a mode of the stub host with the full text of the reply. In the "format:2" row
  // the engine's summary is empty and its leg has no manoeuvres, and the reply fills in 0.0, false
  // and an empty list.
  struct Case {
    const char* mode;
    const char* answer;
  } cases[] = {
      {"garbage", "Routing failed: the routing engine gave an answer that is not one"},
      {"crash", "Routing failed: the routing engine stopped unexpectedly (exit status 3)"},
      {"format:3", "Unexpected protobuf response"},
      {"format:5", "Unknown response format"},
      // Answer bytes that are not UTF-8 are read as text with U+FFFD in their place.
      {"format:2",
       "{\"trip\":{\"legs\":[{\"shape\":\"a\xEF\xBF\xBD\\\"b\",\"summary\":{}}]},"
       "\"summary\":{\"length_km\":0.0,\"time_seconds\":0.0,\"has_toll\":false,"
       "\"has_ferry\":false,\"has_highway\":false},\"shape\":\"a\xEF\xBF\xBD\\\"b\","
       "\"maneuvers\":[]}"},
  };
  for (const auto& c : cases) {
    // Set before init(), because each start launches a new host that takes over the environment of
    // that moment.
    setenv("VORDA_STUB_HOST_MODE", c.mode, 1);
    init();
    EXPECT_EQ(route(testing::kSouthWest, testing::kTownCentre, "car").text, c.answer) << c.mode;
  }
  // With the variable gone, the next start uses the real host again, and the route shows that the
  // stub's failures leave nothing behind.
  unsetenv("VORDA_ROUTING_ENGINE_HOST");
  init();
  route_ok(testing::kSouthWest, testing::kTownCentre, "car");
}

}  // namespace
}  // namespace vorda::routing
