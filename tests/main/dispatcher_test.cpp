/*
 * Fixes the command table and the behaviour of the dispatcher: where commands run, how a payload
 * becomes arguments, the exact error texts, and when answers arrive. Most tests send a call
 * through a TestApp and look at the reply. Some switch bind_commands off and bind a body of their
 * own under an existing command name, which keeps that command's row in the table and so the place
 * where it runs. The last tests watch concurrency through promises, a responder that notes the
 * order of answers, and a locked database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "main/command_table.h"
#include "storage/init_storage.h"
#include "support/json_arguments.h"
#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using testkit::TestApp;

// Holds what a row is expected to say. Whether the row has a body is checked in a test of its own.
struct Row {
  std::string_view name;
  commands::Runs runs;
};

constexpr auto kMain = commands::Runs::Main;
constexpr auto kKeys = commands::Runs::Keys;
constexpr auto kFiles = commands::Runs::Files;
constexpr auto kUserData = commands::Runs::UserData;
constexpr auto kAreaStudy = commands::Runs::AreaStudy;
constexpr auto kSearch = commands::Runs::Search;
constexpr auto kTask = commands::Runs::Task;

// The table as the web interface knows it, in its order, with where each command runs; each
// module writes its own rows and src/main puts them one after another.
constexpr Row kTable[] = {
    {"show_main_window", kTask},
    {"keyvault_set", kKeys},
    {"keyvault_get", kKeys},
    {"keyvault_delete", kKeys},
    {"keyvault_available", kKeys},
    {"keyvault_machine_id", kFiles},
    {"check_online_status", kTask},
    {"get_app_version", kMain},
    {"restart_app", kMain},
    {"set_data_directory", kTask},
    {"get_data_directory", kMain},
    {"reset_data_directory", kFiles},
    {"data_dir_override_supported", kMain},
    {"pick_data_directory", kTask},
    {"migration_status", kFiles},
    {"take_migration_error", kFiles},
    {"get_disk_usage", kTask},
    {"file_exists", kFiles},
    {"write_data_file", kTask},
    {"delete_data_file", kTask},
    {"download_to_file", kTask},
    {"unzip_db", kTask},
    {"ensure_db_from_zip", kTask},
    {"download_region", kTask},
    {"cancel_download", kTask},
    {"get_download_progress", kTask},
    {"delete_region", kTask},
    {"verify_region_checksum", kTask},
    {"extract_archive", kTask},
    {"get_available_downloads", kTask},
    {"storage_add_pin", kUserData},
    {"storage_update_pin", kUserData},
    {"storage_add_destination", kUserData},
    {"storage_update_destination", kUserData},
    {"storage_add_vehicle_profile", kUserData},
    {"storage_update_vehicle_profile", kUserData},
    {"storage_set_preferences", kUserData},
    {"storage_add_route_history", kUserData},
    {"storage_add_pin_collection", kUserData},
    {"storage_update_pin_collection", kUserData},
    {"storage_add_shared_destination", kUserData},
    {"storage_update_shared_destination", kUserData},
    {"storage_add_track", kUserData},
    {"storage_update_track", kUserData},
    {"storage_save_trip", kUserData},
    {"storage_add_map_tile", kUserData},
    {"storage_update_map_tile", kUserData},
    {"storage_save_map_style", kUserData},
    {"storage_save_tile_manifest", kUserData},
    {"storage_save_geocode_cache", kUserData},
    {"storage_get_pins", kUserData},
    {"storage_delete_pin", kUserData},
    {"storage_hard_delete_pin", kUserData},
    {"storage_get_destinations", kUserData},
    {"storage_delete_destination", kUserData},
    {"storage_get_vehicle_profiles", kUserData},
    {"storage_delete_vehicle_profile", kUserData},
    {"storage_get_preferences", kUserData},
    {"storage_get_route_history", kUserData},
    {"storage_clear_route_history", kUserData},
    {"storage_get_pin_collections", kUserData},
    {"storage_delete_pin_collection", kUserData},
    {"storage_get_shared_destinations", kUserData},
    {"storage_delete_shared_destination", kUserData},
    {"storage_get_tracks", kUserData},
    {"storage_delete_track", kUserData},
    {"storage_get_saved_trips", kUserData},
    {"storage_delete_trip", kUserData},
    {"storage_get_map_tiles", kUserData},
    {"storage_get_map_tile_by_code", kUserData},
    {"storage_delete_map_tile", kUserData},
    {"storage_hard_delete_map_tile", kUserData},
    {"storage_get_map_style", kUserData},
    {"storage_delete_map_styles_for_tile", kUserData},
    {"storage_get_tile_manifest", kUserData},
    {"storage_get_cached_geocode", kUserData},
    {"storage_cleanup_expired_cache", kUserData},
    {"storage_get_all_for_migration", kUserData},
    {"storage_clear_all_data", kUserData},
    {"storage_bulk_import_pins", kUserData},
    {"storage_bulk_import_destinations", kUserData},
    {"storage_bulk_import_vehicle_profiles", kUserData},
    {"storage_bulk_import_trips", kUserData},
    {"storage_bulk_import_map_tiles", kUserData},
    {"sqlite_search_open", kSearch},
    {"sqlite_search_is_open", kSearch},
    {"sqlite_search_close", kSearch},
    {"sqlite_search_query", kSearch},
    {"area_study_exec", kAreaStudy},
    {"area_study_run", kAreaStudy},
    {"area_study_query", kAreaStudy},
    {"init_routing", kTask},
    {"is_routing_ready", kMain},
    {"shutdown_routing", kMain},
    {"get_route", kTask},
    {"get_available_routing_regions", kTask},
    {"init_geocoding", kTask},
    {"geocode_address", kTask},
    {"reverse_geocode", kTask},
    {"get_available_address_regions", kTask},
    {"start_p2p_server", kTask},
    {"stop_p2p_server", kTask},
    {"is_p2p_server_running", kTask},
    {"start_p2p_discovery", kTask},
    {"stop_p2p_discovery", kTask},
    {"get_p2p_discovered_peers", kTask},
    {"add_p2p_peer_from_qr", kTask},
    {"get_p2p_qr_pairing_data", kTask},
    {"stage_p2p_share", kTask},
    {"clear_p2p_share", kTask},
    {"fetch_p2p_share", kTask},
    {"get_p2p_local_addresses", kTask},
};

TEST(CommandTable, HoldsEveryCommandOnceInItsOrderWithWhereItRuns) {
  auto table = commands::command_table();
  // Both sizes are asserted before the loop because it indexes both tables with the same i; with a
  // shorter list here it would read past the end.
  ASSERT_EQ(std::size(kTable), 112u);
  ASSERT_EQ(table.size(), 112u);
  std::size_t within_call = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kTable[i].name) << "row " << i;
    EXPECT_EQ(table[i].runs, kTable[i].runs) << table[i].name;
    // The lookup has to lead back to the same index. If a name stood in the table twice, one of
    // its two rows would fail here, so this also proves that names are unique.
    EXPECT_EQ(commands::find_command(table[i].name), i) << table[i].name;
    if (table[i].runs != commands::Runs::Task) ++within_call;
  }
  // 36 of the 112 rows are tasks, which leaves 112 - 36 = 76 that run on the main thread or on one
  // of the sides. A new command changes this number unless it is a task, and changes both sizes
  // above in any case.
  EXPECT_EQ(within_call, 76u);
}

TEST(CommandTable, EveryRowHasItsBody) {
  // An empty body would otherwise go unnoticed until somebody calls the command.
  for (const auto& row : commands::command_table())
    EXPECT_TRUE(static_cast<bool>(row.body)) << row.name;
}

// Sharing reads its state first, then its arguments.
TEST(Dispatcher, SharingCommandsReadStateThenArguments) {
  // The default options register the state that this command needs, so reading gets as far as the
  // arguments and reports the missing blob.
  TestApp t;
  EXPECT_EQ(t.invoke("stage_p2p_share", R"({"shareId":"s"})").text,
            "invalid args `blob` for command `stage_p2p_share`: command stage_p2p_share missing "
            "required key blob");

  testkit::TestAppOptions options;
  // Without the startup states the same family of commands has to stop at the state. The expected
  // text comes from state_not_managed, so the wording is not repeated here.
  options.register_startup_states = false;
  TestApp without_states(std::move(options));
  EXPECT_EQ(without_states.invoke("stop_p2p_discovery").text,
            commands::state_not_managed("stop_p2p_discovery"));
}

// The field what becomes part of the test's name, and error is the whole reply text, compared
// character by character.
struct ArgumentCase {
  const char* what;
  const char* command;
  const char* args;
  const char* error;
};

class ArgumentErrors : public ::testing::TestWithParam<ArgumentCase> {};

// The check for an answer comes first and ends the test, because without one there is no text to
// compare.
TEST_P(ArgumentErrors, AnswerTheReadersTextAndRunNothing) {
  TestApp t;
  const auto& c = GetParam();
  auto reply = t.invoke(c.command, c.args);
  ASSERT_TRUE(reply.answered);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, c.error);
}

// Names must match exactly, so a capital letter or a trailing blank makes a command unknown.
// Numbers are held to the range of their type: 256 is one too many for a u8 and 65536 for a u16. A
// record may come as an array of its fields, but two elements are too few for a record of four.
// For storage_get_route_history both the state and the limit are wrong, and the state is what gets
// reported.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"unknown name", "no_such_command", "{}", "Command no_such_command not found"},
        ArgumentCase{"capital letter", "Storage_get_pins", "{}",
                     "Command Storage_get_pins not found"},
        ArgumentCase{"trailing blank", "get_app_version ", "{}",
                     "Command get_app_version  not found"},
        ArgumentCase{"missing key", "keyvault_get", "{}",
                     "invalid args `key` for command `keyvault_get`: command keyvault_get missing "
                     "required key key"},
        ArgumentCase{
            "null for required", "keyvault_get", R"({"key":null})",
            "invalid args `key` for command `keyvault_get`: invalid type: null, expected a "
            "string"},
        ArgumentCase{"wrong type", "file_exists", R"({"relativePath":5})",
                     "invalid args `relativePath` for command `file_exists`: invalid type: integer "
                     "`5`, expected a string"},
        ArgumentCase{
            "second argument missing", "keyvault_set", R"({"key":"k"})",
            "invalid args `value` for command `keyvault_set`: command keyvault_set missing "
            "required key value"},
        ArgumentCase{"256 in a byte array", "write_data_file",
                     R"({"relativePath":"a.bin","data":[1,256]})",
                     "invalid args `data` for command `write_data_file`: invalid value: integer "
                     "`256`, expected u8"},
        ArgumentCase{"-1 in a byte array", "write_data_file", R"({"relativePath":"a","data":[-1]})",
                     "invalid args `data` for command `write_data_file`: invalid value: integer "
                     "`-1`, expected u8"},
        ArgumentCase{"fraction in a byte array", "write_data_file",
                     R"({"relativePath":"a","data":[1.5]})",
                     "invalid args `data` for command `write_data_file`: invalid type: floating "
                     "point `1.5`, expected u8"},
        ArgumentCase{"out-of-range port", "fetch_p2p_share",
                     R"({"addresses":["127.0.0.1"],"port":65536,"sessionKey":"k"})",
                     "invalid args `port` for command `fetch_p2p_share`: invalid value: integer "
                     "`65536`, expected u16"},
        ArgumentCase{"state read before arguments", "storage_get_route_history", R"({"limit":"5"})",
                     "state not managed for field `state` on command `storage_get_route_history`. "
                     "You must call `.manage()` before using this command"},
        ArgumentCase{"record field missing", "start_p2p_server", R"({"options":{"deviceId":"d"}})",
                     "invalid args `options` for command `start_p2p_server`: missing field "
                     "`deviceName`"},
        ArgumentCase{"record as short array", "start_p2p_server", R"({"options":[null,"d"]})",
                     "invalid args `options` for command `start_p2p_server`: invalid length 2, "
                     "expected struct StartServerOptions with 4 elements"},
        ArgumentCase{"record as long array", "get_p2p_qr_pairing_data", R"({"options":["k",1,2]})",
                     "invalid args `options` for command `get_p2p_qr_pairing_data`: invalid "
                     "length 3, expected fewer elements in array"},
        ArgumentCase{"record as text", "get_route", R"({"request":"x"})",
                     "invalid args `request` for command `get_route`: invalid type: string \"x\", "
                     "expected struct RouteRequest"},
        ArgumentCase{"duplicate record key", "start_p2p_server",
                     R"({"options":{"deviceId":"a","deviceId":"b","deviceName":"n"}})",
                     "invalid args `options` for command `start_p2p_server`: duplicate field "
                     "`deviceId`"},
        ArgumentCase{"negative expiry", "get_p2p_qr_pairing_data",
                     R"({"options":{"sessionKey":"k","expiresInSeconds":-1}})",
                     "invalid args `options` for command `get_p2p_qr_pairing_data`: invalid "
                     "value: integer `-1`, expected u64"},
        ArgumentCase{
            "waypoint of three numbers", "get_route",
            R"({"request":{"start_lat":1,"start_lon":2,"end_lat":3,"end_lon":4,"costing":"car","waypoints":[[1,2,3]]}})",
            "invalid args `request` for command `get_route`: invalid length 3, expected "
            "fewer elements in array"},
        ArgumentCase{"missing state", "storage_get_pins", "{}",
                     "state not managed for field `state` on command `storage_get_pins`. You must "
                     "call `.manage()` before using this command"}),
    [](const auto& info) {
      // GoogleTest allows letters, digits and underscores in these names, so "-1 in a byte array"
      // becomes "_1_in_a_byte_array". Two descriptions must not become equal after the
      // replacement, since names have to be unique within the suite. The cast is needed because
      // isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A stand-in body records what the dispatcher handed it.
TEST(Dispatcher, ReadsRecordsAsObjectsOrArraysOfTheirFields) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  // Answering the argument itself shows the record in the form in which a body receives it, so the
  // two ways of writing it can be compared as values.
  t.dispatcher().bind("get_route", [](commands::CommandContext& c) {
    return commands::answer(c.args.get("request"));
  });
  // The waypoints mix an object with a plain pair. The keys "x" and "extra" are unknown and have
  // to disappear in reading, or this reply would differ from the one for the array below.
  auto as_object = t.invoke("get_route", R"({"request":{"start_lat":1,"start_lon":2.5,"end_lat":3,
      "end_lon":4,"costing":"car","waypoints":[{"lat":5,"lon":6,"x":0},[7,8]],"extra":1}})");
  ASSERT_TRUE(as_object.ok) << as_object.text;
  // In an array the position decides, and the waypoints stand before the costing here, unlike in
  // the object above. The two nulls at the end fill optional fields.
  auto as_array =
      t.invoke("get_route", R"({"request":[1,2.5,3,4,[{"lat":5,"lon":6},[7,8]],"car",null,null]})");
  ASSERT_TRUE(as_array.ok) << as_array.text;
  EXPECT_EQ(as_object.value, as_array.value);
  // The pair [7,8] has become an object whose lat is 7. On the next line, a field left out of the
  // object reads as null, the same as one given as null in the array.
  EXPECT_EQ(as_object.value["waypoints"][1]["lat"], 7.0);
  EXPECT_TRUE(as_object.value["avoid_locations"].is_null());
}

TEST(Dispatcher, OptionalArgumentsMayBeMissingOrNull) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  // The body turns an empty optional into "<absent>", so the reply tells a missing path from one
  // that was passed on.
  t.dispatcher().bind("init_routing", [](commands::CommandContext& c) {
    return commands::answer(json::Json(c.args.optional_text("configPath").value_or("<absent>")));
  });
  EXPECT_EQ(t.invoke("init_routing", "{}").value, "<absent>");
  EXPECT_EQ(t.invoke("init_routing", R"({"configPath":null})").value, "<absent>");
  EXPECT_EQ(t.invoke("init_routing", R"({"configPath":"c.json"})").value, "c.json");
  // Optional covers a missing key and null, not a value of another type: true is refused and not
  // treated as absent.
  auto wrong = t.invoke("init_routing", R"({"configPath":true})");
  EXPECT_EQ(wrong.text,
            "invalid args `configPath` for command `init_routing`: invalid type: boolean `true`, "
            "expected a string");
}

TEST(Dispatcher, BytesPayloadFailsOnTheFirstArgumentOnly) {
  TestApp t;
  // A bytes payload has no keys, so reading the first argument fails. The payload is not refused
  // up front, which is why a command without arguments still succeeds below.
  auto with_args = t.invoke_bytes("file_exists", {1, 2, 3});
  EXPECT_EQ(with_args.text,
            "invalid args `relativePath` for command `file_exists`: command file_exists expected a "
            "value for key relativePath but the IPC call used a bytes payload");
  auto without_args = t.invoke_bytes("get_app_version", {1});
  EXPECT_TRUE(without_args.ok);
  // The version is written out here and in two of the tests below, so the three places have to
  // change together.
  EXPECT_EQ(without_args.value, "1.3.0");
}

TEST(Dispatcher, ABodyThatThrowsAnswersAnErrorAndTheLoopGoesOn) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  // The return type must be spelled out: a lambda that only throws would be deduced to return void
  // and would not fit as a body.
  t.dispatcher().bind("get_app_version", [](commands::CommandContext&) -> commands::Answer {
    throw std::runtime_error("broken");
  });
  // The text of the exception becomes the text of the error.
  EXPECT_EQ(t.invoke("get_app_version").text, "broken");
  // This name is in the table but has no body bound, which gives a different text from an unknown
  // name. That it is answered at all shows that the loop survived the exception.
  EXPECT_EQ(t.invoke("keyvault_available").text,
            "Command keyvault_available is not available in this build");
}

TEST(Dispatcher, TasksRunAtOnceAndAnswerEachForItself) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  std::promise<void> release;
  // A shared_future can be copied, so the lambda that captures it by value can be copied too,
  // which a plain future would not allow.
  auto released = release.get_future().share();
  t.dispatcher().bind("check_online_status", [released](commands::CommandContext&) {
    released.wait();
    return commands::answer(json::Json("first"));
  });
  t.dispatcher().bind("get_disk_usage", [](commands::CommandContext&) {
    return commands::answer(json::Json("second"));
  });
  // Waiting for this reply blocks the caller, so the call gets a thread of its own and the test
  // goes on to the second command.
  std::thread first([&] { EXPECT_EQ(t.invoke("check_online_status").value, "first"); });
  // If tasks ran one after another, this call could wait behind the first one, which is released
  // only on the next line, and the test would hang.
  EXPECT_EQ(t.invoke("get_disk_usage").value, "second");
  release.set_value();
  // The thread uses t, so it has to end before t is destroyed.
  first.join();
}

// Every call's body is read and parsed off the main thread, wherever the command then runs: on
// the main thread, on a side, or as a task. A body that cannot be read is the answer, and the
// command does not run.
TEST(Dispatcher, EveryBodyIsReadOffTheMainThread) {
  // A payload whose reading is left to the shell. It notes the thread on which read is called, and
  // with an error set it fails in place of giving arguments.
  struct Body : shell::UnreadBody {
    shell::Shell& shell;
    std::optional<std::string> error;
    // -1 means not read yet, 0 read off the main thread and 1 read on it, so comparing with 0 also
    // catches a body that was not read at all. It is atomic because the reading thread writes it
    // and the test reads it.
    std::atomic<int> read_on_main{-1};
    Body(shell::Shell& s, std::optional<std::string> e = std::nullopt) : shell(s), error(e) {}
    Result<shell::Payload> read(const shell::BodyLimit*) override {
      read_on_main = shell.on_main_thread() ? 1 : 0;
      if (error) return err(*error);
      shell::Payload payload;
      payload.json.object = {{"relativePath", "x"}};
      return payload;
    }
  };
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  std::atomic<int> ran{0};
  // One command for each kind of place: the main thread, the files side and a task. The flag says
  // whether the body is expected to find itself on the main thread.
  const std::pair<const char*, bool> cases[] = {
      {"get_app_version", true}, {"file_exists", false}, {"delete_data_file", false}};
  for (auto [name, on_main] : cases) {
    // The names are real commands, so their rows in the table decide where these bodies run. The
    // counter is shared between those threads and is therefore atomic.
    t.dispatcher().bind(name, [&ran, &t](commands::CommandContext&) {
      ++ran;
      return commands::answer(json::Json(t.shell().on_main_thread()));
    });
  }
  for (auto [name, on_main] : cases) {
    auto body = std::make_shared<Body>(t.shell());
    // The reply carries what the command's body saw, while read_on_main on the next line tells
    // where the payload was read. For get_app_version the two must differ.
    EXPECT_EQ(t.invoke_unread(name, body).value, on_main) << name;
    EXPECT_EQ(body->read_on_main, 0) << name;
  }
  EXPECT_EQ(ran, 3);
  for (auto [name, on_main] : cases) {
    auto refused = t.invoke_unread(name, std::make_shared<Body>(t.shell(), "too large"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "too large");
  }
  // Still 3 from the first round: the three refused payloads were answered without running a
  // command.
  EXPECT_EQ(ran, 3);
}

// Records the order in which answers arrive, from whichever thread gives them.
class OrderOfAnswers {
 public:
  // Sends a call without waiting for its answer and returns the future of the reply. The responder
  // is made here so that the arrival of the answer can be noted under the given label.
  std::future<testkit::Reply> send(TestApp& t, std::string label, std::string_view command,
                                   const json::Json& args) {
    auto responder = std::make_shared<Responder>(*this, std::move(label));
    auto future = responder->promise.get_future();
    shell::Call call;
    call.command = std::string(command);
    // The payload holds what parse_arguments gives and not a Json value, so the arguments go
    // through text once.
    call.payload.json = std::move(*json::parse_arguments(json::dump(args)));
    call.window_label = "main";
    call.responder = responder;
    // The call enters the dispatcher on the main thread, and get waits until it has been handed
    // over. That makes the order of send calls the order of arrival, and it keeps the local call
    // alive while the lambda refers to it. The answer itself may come much later.
    t.shell().run_on_main([&] { EXPECT_TRUE(t.dispatcher().invoke(std::move(call))); }).get();
    return future;
  }
  // Returns a copy made under the lock, since answers may still be arriving on other threads.
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

 private:
  // Refers to the OrderOfAnswers that made it, so that object has to live until the answer is in.
  struct Responder : shell::Responder {
    Responder(OrderOfAnswers& o, std::string l) : order(o), label(std::move(l)) {}
    void resolve(std::string text) override { finish(true, std::move(text)); }
    void reject(std::string text) override { finish(false, std::move(text)); }
    void finish(bool ok, std::string text) {
      {
        // The label is stored before the promise is fulfilled, so whoever has got a reply will
        // find its label in the list. The lock ends before that, and a woken waiter does not run
        // into it.
        std::lock_guard lock(order.mutex_);
        order.labels_.push_back(label);
      }
      testkit::Reply r;
      r.ok = ok;
      // Parsing has to come before the text is moved into the reply two lines down. Error texts
      // are usually not JSON; for those the value keeps its default.
      if (auto parsed = json::parse(text)) r.value = std::move(*parsed);
      r.text = std::move(text);
      promise.set_value(std::move(r));
    }
    OrderOfAnswers& order;
    std::string label;
    std::promise<testkit::Reply> promise;
  };
  std::mutex mutex_;
  std::vector<std::string> labels_;
};

// The calls of one database run one at a time in the order they came, each seeing what the one
// before it did, and answer in that order, while a call of the main thread sent in between is
// answered beside them: a long import first holds up the reads behind it, not the window.
TEST(Dispatcher, TheCallsOfOneDatabaseRunAndAnswerInTheOrderTheyCame) {
  testkit::RootedApp t;
  // This sets up the state that the storage commands read; without it they would answer that the
  // state is not managed.
  ASSERT_TRUE(storage::init_storage(t.app()).ok());
  // Large enough to keep the import busy while the later calls are sent.
  constexpr int kImported = 20'000;
  json::Json pins = json::Json::array();
  for (int i = 0; i < kImported; ++i) pins.push_back({{"id", "bulk-" + std::to_string(i)}});
  OrderOfAnswers order;
  auto imported =
      order.send(t, "import", "storage_bulk_import_pins", {{"recordsJson", json::dump(pins)}});
  // This runs on the main thread and not with the user data, so its place among the answers is not
  // fixed and its label is taken out before the comparison.
  auto version = order.send(t, "version", "get_app_version", json::Json::object());
  auto added = order.send(t, "add", "storage_add_pin", {{"dataJson", R"({"id":"a"})"}});
  auto removed = order.send(t, "delete", "storage_hard_delete_pin", {{"id", "bulk-0"}});
  auto listed = order.send(t, "list", "storage_get_pins", json::Json::object());
  auto cleared = order.send(t, "clear", "storage_clear_all_data", json::Json::object());
  auto empty = order.send(t, "empty", "storage_get_pins", json::Json::object());

  EXPECT_EQ(version.get().value, "1.3.0");
  EXPECT_EQ(imported.get().value, kImported);
  EXPECT_EQ(added.get().value, "a");
  EXPECT_EQ(removed.get().text, "null");
  auto list = listed.get();
  ASSERT_TRUE(list.ok) << list.text;
  // One pin was added and one removed, 20,000 + 1 - 1, so the count alone would also fit a list
  // read straight after the import. The two ids checked below prove that both changes were seen.
  ASSERT_EQ(list.value.size(), std::size_t{kImported});
  std::set<std::string> ids;
  for (const auto& record : list.value) ids.insert(record.at("id").get<std::string>());
  EXPECT_TRUE(ids.contains("a"));
  EXPECT_FALSE(ids.contains("bulk-0"));
  EXPECT_EQ(cleared.get().text, "null");
  EXPECT_EQ(empty.get().text, "[]");

  // By now all seven replies have been fetched, so the list of labels is complete.
  auto labels = order.labels();
  std::erase(labels, "version");
  EXPECT_EQ(labels,
            (std::vector<std::string>{"import", "add", "delete", "list", "clear", "empty"}));
}

// A query that waits (here for a database that another connection holds locked) holds neither
// the main thread nor the other databases: the window's ping and a user-data call are answered
// while it waits, and it answers its rows once the lock is gone.
TEST(Dispatcher, AWaitingQueryLeavesTheWindowAndTheOtherDatabasesAnswering) {
  testkit::RootedApp t;
  ASSERT_TRUE(storage::init_storage(t.app()).ok());
  const auto file = t.root() / "slow.db";
  // The connection is kept in holder because it is the one that takes the lock below.
  auto holder = testkit::make_database(file, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  // The search side opens its own connection while the file is still free.
  ASSERT_EQ(t.call("sqlite_search_open", {{"dbName", "slow"}, {"localPath", file.string()}}).text,
            "null");
  // An exclusive transaction keeps other connections from reading, unless the database is in WAL
  // mode.
  testkit::exec_ok(holder, "BEGIN EXCLUSIVE");
  // start gives back a future, where call would block here until the lock is gone, and the lock is
  // released further down by this same thread.
  auto query =
      t.start("sqlite_search_query",
              {{"dbName", "slow"}, {"sql", "SELECT x FROM t"}, {"params", json::Json::array()}});
  EXPECT_EQ(t.call("get_app_version").value, "1.3.0");
  // The user data has a side of its own, apart from the search side where the query is waiting.
  EXPECT_EQ(t.call("storage_get_pins").text, "[]");
  // A wait of zero seconds only polls. Coming after the two answers above, it proves that they
  // arrived while the query was still pending, without relying on any timing.
  EXPECT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  testkit::exec_ok(holder, "COMMIT");
  // The waiting query has to finish with its row rather than an error about the lock.
  EXPECT_EQ(query.get().text, R"([{"x":1}])");
}

}  // namespace
}  // namespace vorda
