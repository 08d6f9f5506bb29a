#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>

#include "commands/command.h"
#include "main/command_table.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using testkit::TestApp;

struct Row {
  std::string_view name;
  commands::Runs runs;
};

constexpr auto kCall = commands::Runs::WithinCall;
constexpr auto kTask = commands::Runs::Task;

// The table as the web interface knows it, in its order; each module writes its own rows and
// src/main puts them one after another.
constexpr Row kTable[] = {
    {"show_main_window", kTask},
    {"keyvault_set", kCall},
    {"keyvault_get", kCall},
    {"keyvault_delete", kCall},
    {"keyvault_available", kCall},
    {"keyvault_machine_id", kCall},
    {"check_online_status", kTask},
    {"get_app_version", kCall},
    {"restart_app", kCall},
    {"set_data_directory", kTask},
    {"get_data_directory", kCall},
    {"reset_data_directory", kCall},
    {"data_dir_override_supported", kCall},
    {"pick_data_directory", kTask},
    {"migration_status", kCall},
    {"take_migration_error", kCall},
    {"get_disk_usage", kTask},
    {"file_exists", kCall},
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
    {"storage_add_pin", kCall},
    {"storage_update_pin", kCall},
    {"storage_add_destination", kCall},
    {"storage_update_destination", kCall},
    {"storage_add_vehicle_profile", kCall},
    {"storage_update_vehicle_profile", kCall},
    {"storage_set_preferences", kCall},
    {"storage_add_route_history", kCall},
    {"storage_add_pin_collection", kCall},
    {"storage_update_pin_collection", kCall},
    {"storage_add_shared_destination", kCall},
    {"storage_update_shared_destination", kCall},
    {"storage_add_track", kCall},
    {"storage_update_track", kCall},
    {"storage_save_trip", kCall},
    {"storage_add_map_tile", kCall},
    {"storage_update_map_tile", kCall},
    {"storage_save_map_style", kCall},
    {"storage_save_tile_manifest", kCall},
    {"storage_save_geocode_cache", kCall},
    {"storage_get_pins", kCall},
    {"storage_delete_pin", kCall},
    {"storage_hard_delete_pin", kCall},
    {"storage_get_destinations", kCall},
    {"storage_delete_destination", kCall},
    {"storage_get_vehicle_profiles", kCall},
    {"storage_delete_vehicle_profile", kCall},
    {"storage_get_preferences", kCall},
    {"storage_get_route_history", kCall},
    {"storage_clear_route_history", kCall},
    {"storage_get_pin_collections", kCall},
    {"storage_delete_pin_collection", kCall},
    {"storage_get_shared_destinations", kCall},
    {"storage_delete_shared_destination", kCall},
    {"storage_get_tracks", kCall},
    {"storage_delete_track", kCall},
    {"storage_get_saved_trips", kCall},
    {"storage_delete_trip", kCall},
    {"storage_get_map_tiles", kCall},
    {"storage_get_map_tile_by_code", kCall},
    {"storage_delete_map_tile", kCall},
    {"storage_hard_delete_map_tile", kCall},
    {"storage_get_map_style", kCall},
    {"storage_delete_map_styles_for_tile", kCall},
    {"storage_get_tile_manifest", kCall},
    {"storage_get_cached_geocode", kCall},
    {"storage_cleanup_expired_cache", kCall},
    {"storage_get_all_for_migration", kCall},
    {"storage_clear_all_data", kCall},
    {"storage_bulk_import_pins", kCall},
    {"storage_bulk_import_destinations", kCall},
    {"storage_bulk_import_vehicle_profiles", kCall},
    {"storage_bulk_import_trips", kCall},
    {"storage_bulk_import_map_tiles", kCall},
    {"sqlite_search_open", kCall},
    {"sqlite_search_is_open", kCall},
    {"sqlite_search_close", kCall},
    {"sqlite_search_query", kCall},
    {"area_study_exec", kCall},
    {"area_study_run", kCall},
    {"area_study_query", kCall},
    {"init_routing", kTask},
    {"is_routing_ready", kCall},
    {"shutdown_routing", kCall},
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

TEST(CommandTable, HoldsEveryCommandOnceInItsOrderWithItsRunKind) {
  auto table = commands::command_table();
  ASSERT_EQ(std::size(kTable), 112u);
  ASSERT_EQ(table.size(), 112u);
  std::size_t within_call = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kTable[i].name) << "row " << i;
    EXPECT_EQ(table[i].runs, kTable[i].runs) << table[i].name;
    EXPECT_EQ(commands::find_command(table[i].name), i) << table[i].name;
    if (table[i].runs == commands::Runs::WithinCall) ++within_call;
  }
  EXPECT_EQ(within_call, 76u);
}

TEST(CommandTable, EveryRowHasItsBody) {
  for (const auto& row : commands::command_table())
    EXPECT_TRUE(static_cast<bool>(row.body)) << row.name;
}

// Sharing reads its state first, then its arguments.
TEST(Dispatcher, SharingCommandsReadStateThenArguments) {
  TestApp t;
  EXPECT_EQ(t.invoke("stage_p2p_share", R"({"shareId":"s"})").text,
            "invalid args `blob` for command `stage_p2p_share`: command stage_p2p_share missing "
            "required key blob");

  testkit::TestAppOptions options;
  options.register_startup_states = false;
  TestApp without_states(std::move(options));
  EXPECT_EQ(without_states.invoke("stop_p2p_discovery").text,
            commands::state_not_managed("stop_p2p_discovery"));
}

struct ArgumentCase {
  const char* what;
  const char* command;
  const char* args;
  const char* error;
};

class ArgumentErrors : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentErrors, AnswerTheReadersTextAndRunNothing) {
  TestApp t;
  const auto& c = GetParam();
  auto reply = t.invoke(c.command, c.args);
  ASSERT_TRUE(reply.answered);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, c.error);
}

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
  t.dispatcher().bind("get_route", [](commands::CommandContext& c) {
    return commands::answer(c.args.get("request"));
  });
  auto as_object = t.invoke("get_route", R"({"request":{"start_lat":1,"start_lon":2.5,"end_lat":3,
      "end_lon":4,"costing":"car","waypoints":[{"lat":5,"lon":6,"x":0},[7,8]],"extra":1}})");
  ASSERT_TRUE(as_object.ok) << as_object.text;
  auto as_array =
      t.invoke("get_route", R"({"request":[1,2.5,3,4,[{"lat":5,"lon":6},[7,8]],"car",null,null]})");
  ASSERT_TRUE(as_array.ok) << as_array.text;
  EXPECT_EQ(as_object.value, as_array.value);
  EXPECT_EQ(as_object.value["waypoints"][1]["lat"], 7.0);
  EXPECT_TRUE(as_object.value["avoid_locations"].is_null());
}

TEST(Dispatcher, OptionalArgumentsMayBeMissingOrNull) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  t.dispatcher().bind("init_routing", [](commands::CommandContext& c) {
    return commands::answer(json::Json(c.args.optional_text("configPath").value_or("<absent>")));
  });
  EXPECT_EQ(t.invoke("init_routing", "{}").value, "<absent>");
  EXPECT_EQ(t.invoke("init_routing", R"({"configPath":null})").value, "<absent>");
  EXPECT_EQ(t.invoke("init_routing", R"({"configPath":"c.json"})").value, "c.json");
  auto wrong = t.invoke("init_routing", R"({"configPath":true})");
  EXPECT_EQ(wrong.text,
            "invalid args `configPath` for command `init_routing`: invalid type: boolean `true`, "
            "expected a string");
}

TEST(Dispatcher, BytesPayloadFailsOnTheFirstArgumentOnly) {
  TestApp t;
  auto with_args = t.invoke_bytes("file_exists", {1, 2, 3});
  EXPECT_EQ(with_args.text,
            "invalid args `relativePath` for command `file_exists`: command file_exists expected a "
            "value for key relativePath but the IPC call used a bytes payload");
  auto without_args = t.invoke_bytes("get_app_version", {1});
  EXPECT_TRUE(without_args.ok);
  EXPECT_EQ(without_args.value, "1.3.0");
}

TEST(Dispatcher, ABodyThatThrowsAnswersAnErrorAndTheLoopGoesOn) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  t.dispatcher().bind("get_app_version", [](commands::CommandContext&) -> commands::Answer {
    throw std::runtime_error("broken");
  });
  EXPECT_EQ(t.invoke("get_app_version").text, "broken");
  EXPECT_EQ(t.invoke("keyvault_available").text,
            "Command keyvault_available is not available in this build");
}

TEST(Dispatcher, TasksRunAtOnceAndAnswerEachForItself) {
  testkit::TestAppOptions options;
  options.bind_commands = false;
  TestApp t(std::move(options));
  std::promise<void> release;
  auto released = release.get_future().share();
  t.dispatcher().bind("check_online_status", [released](commands::CommandContext&) {
    released.wait();
    return commands::answer(json::Json("first"));
  });
  t.dispatcher().bind("get_disk_usage", [](commands::CommandContext&) {
    return commands::answer(json::Json("second"));
  });
  std::thread first([&] { EXPECT_EQ(t.invoke("check_online_status").value, "first"); });
  EXPECT_EQ(t.invoke("get_disk_usage").value, "second");
  release.set_value();
  first.join();
}

// A call's body is read where the call runs: by the task, off the main thread, for a task; on
// the main thread for a command answered within the call. A body that cannot be read is the
// answer, and the command does not run.
TEST(Dispatcher, TasksReadTheirBodyOffTheMainThread) {
  struct Body : shell::UnreadBody {
    shell::Shell& shell;
    std::optional<std::string> error;
    std::atomic<int> read_on_main{-1};
    Body(shell::Shell& s, std::optional<std::string> e = std::nullopt) : shell(s), error(e) {}
    Result<shell::Payload> read() override {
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
  for (const char* name : {"file_exists", "delete_data_file"}) {
    t.dispatcher().bind(name, [&ran](commands::CommandContext& c) {
      ++ran;
      return commands::answer(c.args.get("relativePath"));
    });
  }
  auto within = std::make_shared<Body>(t.shell());
  EXPECT_EQ(t.invoke_unread("file_exists", within).value, "x");
  EXPECT_EQ(within->read_on_main, 1);
  auto task = std::make_shared<Body>(t.shell());
  EXPECT_EQ(t.invoke_unread("delete_data_file", task).value, "x");
  EXPECT_EQ(task->read_on_main, 0);
  EXPECT_EQ(ran, 2);
  for (const char* name : {"file_exists", "delete_data_file"}) {
    auto refused = t.invoke_unread(name, std::make_shared<Body>(t.shell(), "too large"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "too large");
  }
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace vorda
