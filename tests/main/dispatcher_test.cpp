#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/command_table.h"
#include "shell/command.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using testkit::TestApp;

TEST(CommandTable, HoldsEveryCommandOnceWithItsRunKind) {
  auto table = commands::command_table();
  ASSERT_EQ(table.size(), 112u);
  std::size_t within_call = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(commands::find_command(table[i].name), i) << table[i].name;
    if (table[i].runs == commands::Runs::WithinCall) ++within_call;
  }
  EXPECT_EQ(within_call, 76u);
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

}  // namespace
}  // namespace vorda
