/*
 * Checks how PluginHost routes calls named "plugin:name|operation" to the plugins added to it, on
 * which thread a call's body is read, and how settings are handed out. Handlers answer through the
 * call's responder: Recorder collects answers in place for calls made directly, while the threaded
 * test waits on futures. handle returns true for a plugin call even when it ends in an error, and
 * false for a plain command, which is left to the caller to answer.
 */
#include "shell/gtk/plugin_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testkit/test_app.h"
#include "testkit/text_responder.h"

namespace vorda::shell::gtk {
namespace {

// The list has no lock, so this suits handlers that answer on the calling thread.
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
  // A second plugin of the same name is refused and leaves the first in place: "get" still answers
  // 1 below.
  EXPECT_FALSE(host.add({"store", {}}));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"store", "fs"}));

  auto r = std::make_shared<Recorder>();
  EXPECT_FALSE(host.handle(call("get_app_version", r)));
  EXPECT_TRUE(host.handle(call("plugin:store|get", r)));
  EXPECT_TRUE(host.handle(call("plugin:store|set", r)));
  EXPECT_TRUE(host.handle(call("plugin:fs|read", r)));
  EXPECT_TRUE(host.handle(call("plugin:clipboard|read", r)));
  // Five calls but four answers: get_app_version was declined without touching its responder.
  EXPECT_EQ(r->answers, (std::vector<std::string>{"ok 1", "error plugin store has no operation set",
                                                  "error plugin fs has no operation read",
                                                  "error plugin clipboard not found"}));
}

struct FixedBody : UnreadBody {
  FixedBody(Shell& s, std::string p) : shell(s), path(std::move(p)) {}
  Result<Payload> read(const BodyLimit*) override {
    read_on_main = shell.on_main_thread() ? 1 : 0;
    Payload p;
    p.json.object = json::Json{{"path", path}};
    return p;
  }
  Shell& shell;
  std::string path;
  // -1 means not read yet, 0 read off the main thread, 1 read on it. It is atomic because the
  // reading thread writes it and the test's thread checks it.
  std::atomic<int> read_on_main{-1};
};

// A plugin whose operations work off the main thread gets the body unread, to read it in its
// task; an operation of the main thread gets the body read off the main thread, and runs on the
// main thread in the order of the calls.
TEST(PluginHost, ReadsTheBodyOffTheMainThreadUnlessThePluginReadsItInItsTask) {
  testkit::TestApp t;
  std::vector<std::string> seen;  // written on the main thread only
  auto record = [&](const Call& c) {
    // A call that still carries its unread body is recorded as such; otherwise the payload read
    // for it is shown.
    seen.push_back(std::string(t.shell().on_main_thread() ? "main " : "elsewhere ") +
                   (c.unread ? "unread" : json::dump(c.payload.json.object)));
    c.responder->resolve("null");
  };
  PluginHost host(&t.app().main_side());
  Plugin in_task{"fs", {{"read", record}}};
  in_task.reads_body_in_task = true;
  ASSERT_TRUE(host.add(std::move(in_task)));
  ASSERT_TRUE(host.add({"store", {{"get", record}}}));
  std::vector<std::shared_ptr<FixedBody>> bodies;
  std::vector<std::future<std::pair<bool, std::string>>> answers;
  t.shell()
      .run_on_main([&] {
        for (const char* command : {"plugin:fs|read", "plugin:store|get", "plugin:store|get"}) {
          auto responder = std::make_shared<testkit::TextResponder>();
          answers.push_back(responder->future());
          Call c;
          c.command = command;
          c.responder = responder;
          // The size is taken before the push, so the bodies are numbered "/0", "/1" and "/2" in
          // the order of the calls.
          bodies.push_back(
              std::make_shared<FixedBody>(t.shell(), "/" + std::to_string(bodies.size())));
          c.unread = bodies.back();
          EXPECT_TRUE(host.handle(c));
        }
      })
      .get();
  // The handler records before it resolves, so once every answer is in, all entries of seen have
  // been written.
  for (auto& a : answers) EXPECT_EQ(a.get().second, "null");
  t.shell().drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"main unread", R"(main {"path":"/1"})",
                                            R"(main {"path":"/2"})"}));
  // bodies[0] is left out because the handler for "fs" does not read the body it is given.
  EXPECT_EQ(bodies[1]->read_on_main, 0);
  EXPECT_EQ(bodies[2]->read_on_main, 0);
}

// Start-up hands each plugin its own entry of the plugin settings; one without an entry gets null.
TEST(PluginHost, ConfigureHandsEachPluginItsEntry) {
  std::vector<std::string> seen;
  auto recording = [&seen](std::string name) {
    Plugin p{name, {}};
    // The name is captured by copy, since the callback runs after this function's parameter is
    // gone.
    p.configure = [&seen, name](const json::Json& settings) {
      seen.push_back(name + " " + json::dump(settings));
    };
    return p;
  };
  PluginHost host;
  ASSERT_TRUE(host.add(recording("updater")));
  // "fs" sets no configure callback, so the host has to pass over it.
  ASSERT_TRUE(host.add({"fs", {}}));
  ASSERT_TRUE(host.add(recording("store")));
  host.configure(json::Json{{"updater", {{"pubkey", "k"}}}});
  EXPECT_EQ(seen, (std::vector<std::string>{R"(updater {"pubkey":"k"})", "store null"}));
}

}  // namespace
}  // namespace vorda::shell::gtk
