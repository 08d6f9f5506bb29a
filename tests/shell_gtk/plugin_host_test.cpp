#include "shell/gtk/plugin_host.h"

#include <gtest/gtest.h>

namespace vorda::shell::gtk {
namespace {

struct Recorder : Responder {
  std::vector<std::string> answers;
  void resolve(std::string json_text) override { answers.push_back("ok " + json_text); }
  void reject(std::string error_text) override { answers.push_back("error " + error_text); }
};

Call call(std::string command, std::shared_ptr<Recorder> r) {
  Call c;
  c.command = std::move(command);
  c.responder = std::move(r);
  return c;
}

TEST(PluginHost, RoutesPluginCallsAndLeavesCommandsToTheDispatcher) {
  PluginHost host;
  ASSERT_TRUE(host.add({"store", {{"get", [](const Call& c) { c.responder->resolve("1"); }}}}));
  ASSERT_TRUE(host.add({"fs", {}}));
  EXPECT_FALSE(host.add({"store", {}}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"store", "fs"}));

  auto r = std::make_shared<Recorder>();
  EXPECT_FALSE(host.handle(call("get_app_version", r)));
  EXPECT_TRUE(host.handle(call("plugin:store|get", r)));
  EXPECT_TRUE(host.handle(call("plugin:store|set", r)));
  EXPECT_TRUE(host.handle(call("plugin:fs|read", r)));
  EXPECT_TRUE(host.handle(call("plugin:clipboard|read", r)));
  EXPECT_EQ(r->answers, (std::vector<std::string>{"ok 1", "error plugin store has no operation set",
                                                  "error plugin fs has no operation read",
                                                  "error plugin clipboard not found"}));
}

struct FixedBody : UnreadBody {
  Result<Payload> read() override {
    Payload p;
    p.json.object = json::Json{{"path", "/x"}};
    return p;
  }
};

// A plugin whose operations work off the main thread gets the body unread, to read it there;
// the others get it read.
TEST(PluginHost, ReadsTheBodyUnlessThePluginReadsItInItsTask) {
  std::vector<std::string> seen;
  auto record = [&seen](const Call& c) {
    seen.push_back(c.unread ? "unread" : json::dump(c.payload.json.object));
  };
  PluginHost host;
  Plugin in_task{"fs", {{"read", record}}};
  in_task.reads_body_in_task = true;
  ASSERT_TRUE(host.add(std::move(in_task)));
  ASSERT_TRUE(host.add({"store", {{"get", record}}}));
  for (const char* command : {"plugin:fs|read", "plugin:store|get"}) {
    auto c = call(command, std::make_shared<Recorder>());
    c.unread = std::make_shared<FixedBody>();
    EXPECT_TRUE(host.handle(c));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"unread", R"({"path":"/x"})"}));
}

// Start-up hands each plugin its own entry of the plugin settings; one without an entry gets null.
TEST(PluginHost, ConfigureHandsEachPluginItsEntry) {
  std::vector<std::string> seen;
  auto recording = [&seen](std::string name) {
    Plugin p{name, {}};
    p.configure = [&seen, name](const json::Json& settings) {
      seen.push_back(name + " " + json::dump(settings));
    };
    return p;
  };
  PluginHost host;
  ASSERT_TRUE(host.add(recording("updater")));
  ASSERT_TRUE(host.add({"fs", {}}));
  ASSERT_TRUE(host.add(recording("store")));
  host.configure(json::Json{{"updater", {{"pubkey", "k"}}}});
  EXPECT_EQ(seen, (std::vector<std::string>{R"(updater {"pubkey":"k"})", "store null"}));
}

}  // namespace
}  // namespace vorda::shell::gtk
