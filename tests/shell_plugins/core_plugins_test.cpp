// The plugins without a toolkit, called as the shell calls them: through the plugin host, on the
// headless shell, with the page numbers that the windows give.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "config/grants.h"
#include "shell/plugins/core_plugins.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::shell::plugins {
namespace {

// Holds the outcome of one command. A rejection leaves `value` null and puts its text in `error`.
// A null `value` therefore fits both a null reply and a rejection, and only `ok` tells the two
// apart.
struct Answer {
  bool ok = false;
  json::Json value;
  std::string error;
};

// Turns the pair of reply callbacks into a future the test can wait on. A promise takes one
// outcome and gives out one future, so a second reply, or a second call of `future()`, throws
// std::future_error.
class PromiseResponder : public Responder {
 public:
  // The reply arrives as JSON text and is parsed here, so the tests compare values and not their
  // spelling.
  void resolve(std::string text) override { promise_.set_value({true, *json::parse(text), {}}); }
  void reject(std::string text) override { promise_.set_value({false, nullptr, text}); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  std::promise<Answer> promise_;
};

// Puts the plugins into one host over a headless application. gtest builds a new fixture for each
// test, so resource numbers, stores and recorded events do not carry over from one test to the
// next.
class CorePlugins : public ::testing::Test {
 protected:
  CorePlugins() {
    // The tray tests count on a tray of this name: `get_by_id` looks it up, and `new` answers with
    // it when the page names none.
    app_.shell().add_tray("main");
    auto program = ProgramFolders{"/opt/prog", "/opt/prog/resources"};
    add(make_app_plugin(program));
    add(make_event_plugin(app_.app()));
    add(make_path_plugin(app_.shell().folders(), program));
    add(make_resources_plugin(resources_));
    add(make_menu_plugin(resources_));
    add(make_tray_plugin(app_.shell(), resources_));
    add(make_os_plugin());
    add(make_store_plugin(store_folder_.path(), resources_, app_.app().runtime()));
    add(make_autostart_plugin(app_.shell()));
  }
  // A separate void function because gtest's fatal assertions cannot stand in a constructor. A
  // failure here leaves only this helper; the constructor goes on to the next plugin.
  void add(Plugin p) { ASSERT_TRUE(host_.add(std::move(p))); }

  // Sends one command as window "main" and turns its reply into an `Answer`. The page is the
  // caller's choice, which lets a test act as two pages on the same table. Arguments default to an
  // empty object, not to null.
  Answer call(const std::string& command, json::Json args = json::Json::object(), PageId page = 1) {
    auto responder = std::make_shared<PromiseResponder>();
    auto answer = responder->future();
    Call c;
    c.command = command;
    c.payload.json.object = std::move(args);
    c.window_label = "main";
    c.page = page;
    c.responder = responder;
    EXPECT_TRUE(host_.handle(c)) << command;
    // The reply may come from another thread, so it is awaited with a bound. The checks here are
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal kind.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << command;
    return answer.get();
  }

  // Order matters on teardown: members are destroyed from the last to the first, so the host and
  // its plugins go before the table, the folder and the application they were made from.
  testkit::TestApp app_;
  testkit::TempDir store_folder_;
  ResourceTable resources_;
  PluginHost host_;
};

// Walks the real grant table, so a command granted for one of these plugins without an operation
// behind it fails here. The calls carry no arguments and may well be refused for that; only the
// text "has no operation" counts as a failure.
TEST_F(CorePlugins, EveryGrantedCommandOfThesePluginsHasAnOperation) {
  for (const auto& [key, entries] : config::capability_grants().tables.grants) {
    auto command = split_plugin_command(key);
    ASSERT_TRUE(command);
    // The table also grants commands of plugins that this fixture does not add; those are passed
    // over.
    if (!host_.has(command->plugin)) continue;
    auto answer = call(key);
    EXPECT_EQ(answer.error.find("has no operation"), std::string::npos)
        << key << ": " << answer.error;
  }
}

TEST_F(CorePlugins, ApplicationAndSystemFacts) {
  EXPECT_EQ(call("plugin:app|version").value, "1.3.0");
  EXPECT_EQ(call("plugin:app|name").value, "Vorda Doro");
  EXPECT_EQ(call("plugin:app|identifier").value, "ruz.irozidavo.zevivir");
  EXPECT_EQ(call("plugin:app|bundle_type").value, nullptr);  // no packaging beside the program
  EXPECT_EQ(call("plugin:os|platform").value, "linux");
  EXPECT_EQ(call("plugin:os|family").value, "unix");
  // The inner call runs first: `create_default` answers an array whose first element is the new
  // menu's resource number, which the outer call then needs as `rid`.
  EXPECT_EQ(call("plugin:menu|set_as_help_menu_for_nsapp",
                 {{"rid", call("plugin:menu|create_default").value[0]}})
                .value,
            nullptr);
  // A known directory name gives that folder with `path` joined to it, here the log folder plus
  // "x.log". A name outside the known set is rejected, not answered with null.
  auto dir = call("plugin:path|resolve_directory", {{"directory", "AppLog"}, {"path", "x.log"}});
  EXPECT_EQ(dir.value, (app_.shell().folders().log / "x.log").string());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "Nowhere"}}).ok);
}

TEST_F(CorePlugins, EventNamesAreCheckedAndEventsReachThePages) {
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "p2p:peer-found"}}).ok);
  auto bad = call("plugin:event|listen", {{"event", "no spaces"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("Event name must include only"), std::string::npos);
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "e2e:x"}, {"payload", {{"n", 1}}}}).ok);
  // Draining comes before the events are read, so that whatever the emit left queued in the shell
  // has been carried out.
  app_.shell().drain();
  auto events = app_.shell().events();
  // Exactly one event: the two `listen` calls above, the refused one included, add nothing to the
  // record.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "e2e:x");
}

TEST_F(CorePlugins, ResourcesBelongToTheirPage) {
  auto menu = call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "m"}}}}, 1);
  ASSERT_TRUE(menu.ok) << menu.error;
  auto item = call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Open"}}}}, 1);
  // `new` answers an array with the resource number first. That number, and not the id "m", is
  // what later calls pass as `rid`.
  json::Json rid = menu.value[0];
  // Items are passed as pairs of number and kind. As the first element of the pair is a number,
  // the nested braces make an array of arrays; with a string there they would make an object.
  EXPECT_TRUE(call("plugin:menu|append",
                   {{"rid", rid}, {"kind", "Menu"}, {"items", {{item.value[0], "MenuItem"}}}}, 1)
                  .ok);
  auto items = call("plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}}, 1);
  ASSERT_EQ(items.value.size(), 1u);
  EXPECT_EQ(items.value[0][1], "MenuItem");
  EXPECT_EQ(call("plugin:menu|text", {{"rid", item.value[0]}}, 1).value, "Open");

  // Another page cannot reach it, nor close it; its own page can, once.
  EXPECT_FALSE(call("plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}}, 2).ok);
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", rid}}, 2).ok);
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}, 1).ok);
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", rid}}, 1).ok);
  // A page left takes its resources with it.
  resources_.drop_page(1);
  EXPECT_FALSE(call("plugin:menu|text", {{"rid", item.value[0]}}, 1).ok);
}

// These plugins take an argument of another form as none given: the operation's fallback holds,
// and a resource number that is none answers with what the page gave.
TEST_F(CorePlugins, ArgumentsOfAnotherFormCountAsNoneGiven) {
  // A path of 5 counts as an empty path, whose base name is empty. In the next check `join` skips
  // the 5 and joins the two strings that remain.
  EXPECT_EQ(call("plugin:path|basename", {{"path", 5}, {"ext", true}}).value, "");
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", 5, "b"}}}).value, "a/b");
  EXPECT_EQ(call("plugin:tray|new", {{"options", 3}}).value[1], "main");
  EXPECT_EQ(call("plugin:tray|new", {{"options", {{"id", 3}}}}).value[1], "main");
  // Neither the kind, the text nor the enabled flag has a usable form, yet an item is made: the
  // checks below find it enabled and with an empty text.
  auto item = call("plugin:menu|new", {{"kind", 5}, {"options", {{"text", 5}, {"enabled", "no"}}}});
  ASSERT_TRUE(item.ok) << item.error;
  EXPECT_EQ(call("plugin:menu|is_enabled", {{"rid", item.value[0]}}).value, true);
  // 0 is no boolean, so it is not read as false: the call succeeds and the item is still enabled
  // afterwards.
  EXPECT_EQ(call("plugin:menu|set_enabled", {{"rid", item.value[0]}, {"enabled", 0}}).value,
            nullptr);
  EXPECT_EQ(call("plugin:menu|is_enabled", {{"rid", item.value[0]}}).value, true);
  EXPECT_EQ(call("plugin:menu|text", {{"rid", item.value[0]}}).value, "");
  // The message repeats the argument as JSON, which is why the string "x" keeps its quotes, and a
  // missing one shows as (none). 0 has the right form but names no resource.
  const std::pair<json::Json, std::string> unknown[] = {
      {json::Json::object(), "unknown resource id (none)"},
      {{{"rid", "x"}}, "unknown resource id \"x\""},
      {{{"rid", -1}}, "unknown resource id -1"},
      {{{"rid", 0}}, "unknown resource id 0"},
  };
  for (const auto& [args, text] : unknown)
    EXPECT_EQ(call("plugin:resources|close", args).error, text) << args.dump();
}

TEST_F(CorePlugins, MenusKeepTheirItemsInOrderAndOnlyMenusHoldItems) {
  // Makes a resource with a known id and returns it as the pair of number and kind, the form in
  // which `append`, `prepend`, `insert` and `remove` take an item.
  auto make = [&](const char* kind, const char* id) {
    auto made = call("plugin:menu|new", {{"kind", kind}, {"options", {{"id", id}}}});
    EXPECT_TRUE(made.ok) << made.error;
    return json::Json::array({made.value[0], kind});
  };
  auto menu = make("Menu", "m");
  auto a = make("MenuItem", "a"), b = make("MenuItem", "b"), c = make("MenuItem", "c");
  // Adds the menu's number and kind to the arguments of one operation. `extra` is taken by value,
  // so the caller's object stays as it was.
  auto on_menu = [&](const char* op, json::Json extra = json::Json::object()) {
    extra["rid"] = menu[0];
    extra["kind"] = "Menu";
    return call(std::string("plugin:menu|") + op, extra);
  };
  // Joins the ids in menu order into one string, so a single comparison checks both order and
  // membership. Each row of `items` has the id as its third element.
  auto ids = [&] {
    std::string out;
    for (const auto& item : on_menu("items").value) out += item[2].get<std::string>();
    return out;
  };
  // Traced: append gives "b", prepend gives "ab", and inserting at position 1 gives "acb".
  // Removing position 1 then takes "c", position 7 is past the end and answers null, and removing
  // `a` leaves "b".
  EXPECT_TRUE(on_menu("append", {{"items", {b}}}).ok);
  EXPECT_TRUE(on_menu("prepend", {{"items", {a}}}).ok);
  EXPECT_TRUE(on_menu("insert", {{"items", {c}}, {"position", 1u}}).ok);
  EXPECT_EQ(ids(), "acb");
  EXPECT_EQ(on_menu("get", {{"id", "b"}}).value[2], "b");
  EXPECT_EQ(on_menu("get", {{"id", "zz"}}).value, nullptr);
  EXPECT_EQ(on_menu("remove_at", {{"position", 1u}}).value[2], "c");
  EXPECT_EQ(on_menu("remove_at", {{"position", 7u}}).value, nullptr);
  EXPECT_TRUE(on_menu("remove", {{"item", a}}).ok);
  EXPECT_EQ(ids(), "b");
  // No resource has the number 999; the append is rejected and the menu keeps its one item.
  EXPECT_FALSE(on_menu("append", {{"items", {{999, "MenuItem"}}}}).ok);
  EXPECT_EQ(ids(), "b");

  // An item is no menu: every operation on a menu's items refuses it, as an unknown resource.
  for (const char* op : {"append", "prepend", "insert", "remove", "remove_at", "items", "get"}) {
    // The call carries the arguments of all seven operations at once, so none can refuse for a
    // missing one. What is left to refuse is the resource itself, and the error must name its
    // number.
    auto refused = call(std::string("plugin:menu|") + op, {{"rid", a[0]},
                                                           {"kind", "MenuItem"},
                                                           {"items", {b}},
                                                           {"item", b},
                                                           {"position", 0},
                                                           {"id", "b"}});
    EXPECT_FALSE(refused.ok) << op;
    EXPECT_EQ(refused.error, "unknown resource id " + std::to_string(a[0].get<std::uint64_t>()))
        << op;
  }
  EXPECT_EQ(ids(), "b");
}

TEST_F(CorePlugins, StoresAreSharedByFileAndSavedAtOnce) {
  // Both pages load the same file but get resource numbers of their own. What page 1 sets, page 2
  // reads through its own number, while page 1's number is refused on page 2 at the end of the
  // test.
  auto a = call("plugin:store|load", {{"path", "settings.json"}}, 1);
  auto b = call("plugin:store|load", {{"path", "settings.json"}}, 2);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_TRUE(call("plugin:store|set", {{"rid", a.value}, {"key", "k"}, {"value", {1, 2}}}, 1).ok);
  // `get` answers a pair of value and found flag, so a key that is absent, [null, false], differs
  // from a key that holds null.
  EXPECT_EQ(call("plugin:store|get", {{"rid", b.value}, {"key", "k"}}, 2).value,
            json::Json::array({{1, 2}, true}));
  EXPECT_EQ(call("plugin:store|get", {{"rid", b.value}, {"key", "none"}}, 2).value,
            json::Json::array({nullptr, false}));
  EXPECT_EQ(call("plugin:store|length", {{"rid", a.value}}, 1).value, 1);
  // No save command was sent: the file is read straight after `set` answered, so the change must
  // already be on disk by then.
  std::ifstream saved(store_folder_.path() / "settings.json");
  json::Json on_disk = json::Json::parse(saved);
  EXPECT_EQ(on_disk, (json::Json{{"k", {1, 2}}}));

  EXPECT_FALSE(call("plugin:store|load", {{"path", "../escape.json"}}).ok);
  EXPECT_FALSE(call("plugin:store|get", {{"rid", a.value}, {"key", "k"}}, 2).ok);  // page 1's
}

// A store is a JSON object the page fills: under the name of a queued data move it would be one.
TEST_F(CorePlugins, StoresTakeNoNameOfTheFilesThatSteerTheNextStart) {
  // Stands for a queued move. Its text is compared again after the refusals, to show that no load
  // rewrote it.
  testkit::write_file(store_folder_.path() / "pending-migration.json",
                      R"({"from":"/home/u","to":"/tmp/x","delete_old":true})");
  // Covers the exact name, its temporary names with and without a suffix, and another letter case.
  // The ".bak" name at the end of the test shows that only beginning alike is not enough to be
  // refused.
  for (const char* name :
       {"pending-migration.json", "pending-migration.json.tmp.0abc", "Data-Location.TXT",
        "migration-error.txt", "pending-migration.json.tmp"}) {
    auto refused = call("plugin:store|load", {{"path", name}});
    EXPECT_EQ(refused.error,
              fmt::format("store file name {} is reserved for the application", name));
  }
  EXPECT_EQ(testkit::read_file(store_folder_.path() / "pending-migration.json"),
            R"({"from":"/home/u","to":"/tmp/x","delete_old":true})");
  // One entry in the folder: the refused loads created no file of their own, not even the ones
  // whose names were free.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_folder_.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(call("plugin:store|load", {{"path", "pending-migration.json.bak"}}).ok);
}

TEST_F(CorePlugins, TheConfiguredTrayOnly) {
  auto tray = call("plugin:tray|get_by_id", {{"id", "main"}});
  ASSERT_TRUE(tray.value.is_number());
  EXPECT_TRUE(call("plugin:tray|set_tooltip", {{"rid", tray.value}, {"tooltip", "T"}}).ok);
  // Looking up an unknown tray answers null, whereas asking for a new one under another id is
  // rejected.
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "other"}}).value, nullptr);
  EXPECT_FALSE(call("plugin:tray|new", {{"options", {{"id", "other"}}}}).ok);
}

}  // namespace
}  // namespace vorda::shell::plugins
