// The access decision as the shell makes it for every call of a page: who sent it (the own
// content rule over the request's origin and view), then the grants of the context.

#include "shell/access.h"

#include <gtest/gtest.h>

#include "config/grants.h"
#include "shell/own_content.h"
#include "shell/plugin_host.h"

namespace vorda::shell {
namespace {

using Route = Verdict::Route;

// One call and the verdict it must get. An empty error belongs to a call that is let through, and
// it is compared as well.
struct Case {
  const char* name;
  std::optional<std::string> origin;
  bool configured_view;
  const char* window;
  const char* command;
  Route route;
  const char* error;
};

// The error text shows which check refused the call. A foreign page gets the ACL message even for
// clipboard-manager, which has a grant but is not installed, while the main window's own page gets
// "plugin clipboard-manager not found" for the same command. So the origin is judged before the
// grant, and the grant before the plugin's presence.
TEST(AccessDecision, OriginWindowAndGrantInThatOrder) {
  const auto tables = config::capability_grants().tables;
  // As start-up installs them: no clipboard-manager and no global-shortcut plugin.
  PluginHost installed;
  // The clipboard-manager plugin must stay out of this list, or its row would be routed to the
  // plugin instead of failing with not found.
  for (const char* name : {"app", "os", "fs", "http", "window"}) (void)installed.add({name, {}});
  const std::string own(kOwnOrigin);
  const Case cases[] = {
      {"own command, own page", own, true, "main", "get_route", Route::Dispatcher, ""},
      {"own command, splash", own, true, "splashscreen", "get_app_version", Route::Dispatcher, ""},
      {"granted plugin command", own, true, "main", "plugin:os|platform", Route::Plugin, ""},
      {"granted, from the splash", own, true, "splashscreen", "plugin:app|version", Route::Plugin,
       ""},
      {"not granted", own, true, "main", "plugin:window|set_title", Route::Refused,
       "Command plugin:window|set_title not allowed by ACL"},
      {"granted, plugin missing", own, true, "main", "plugin:clipboard-manager|read_text",
       Route::Refused, "plugin clipboard-manager not found"},
      {"unknown plugin", own, true, "main", "plugin:nothing|at_all", Route::Refused,
       "Command plugin:nothing|at_all not allowed by ACL"},
      {"a window of no grant", own, true, "other", "plugin:os|platform", Route::Refused,
       "Command plugin:os|platform not allowed by ACL"},
      {"no window", own, false, "", "plugin:os|platform", Route::Refused,
       "Command plugin:os|platform not allowed by ACL"},
      {"null origin: own command", "null", true, "main", "get_app_version", Route::Refused,
       "Command get_app_version not allowed by ACL"},
      {"null origin: plugin", "null", true, "main", "plugin:os|platform", Route::Refused,
       "Command plugin:os|platform not allowed by ACL"},
      {"no origin", std::nullopt, true, "main", "plugin:app|version", Route::Refused,
       "Command plugin:app|version not allowed by ACL"},
      {"remote origin", "http://127.0.0.1:8000", true, "main", "plugin:app|version", Route::Refused,
       "Command plugin:app|version not allowed by ACL"},
      {"look-alike origin", "vorda://localhost.evil", true, "main", "get_app_version",
       Route::Refused, "Command get_app_version not allowed by ACL"},
      {"missing plugin, foreign page", "null", true, "main", "plugin:clipboard-manager|read_text",
       Route::Refused, "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {"a view outside the windows", own, false, "main", "get_app_version", Route::Refused,
       "Command get_app_version not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page address is an own one in every row, so a refusal because of the sender comes from
    // the origin or the view alone.
    RequestSource source{c.origin, c.configured_view, "vorda://localhost/index.html"};
    Caller caller{c.window, c.window, OwnContent().may_call_commands(source)};
    auto verdict = decide(tables, caller, c.command, installed);
    EXPECT_EQ(verdict.route, c.route);
    EXPECT_EQ(verdict.error, c.error);
  }
}

// A granted call comes back already split: "plugin:http|fetch_send" yields the plugin "http" and
// the operation "fetch_send".
TEST(AccessDecision, TheGrantNamesThePluginOperationAndItsScope) {
  const auto tables = config::capability_grants().tables;
  // The true marks the caller as own content directly, which keeps the origin rule out of this
  // test.
  Caller own{"main", "main", true};
  PluginHost all;
  for (const char* name : {"http", "fs"}) (void)all.add({name, {}});
  auto fetch = decide(tables, own, "plugin:http|fetch_send", all);
  EXPECT_EQ(fetch.route, Route::Plugin);
  EXPECT_EQ(fetch.plugin, "http");
  EXPECT_EQ(fetch.operation, "fetch_send");
  // The id comes from the configured grants, so a change there can require a change here. The
  // read_file command has no scope.
  EXPECT_EQ(fetch.scope_id, 3u);
  EXPECT_EQ(decide(tables, own, "plugin:fs|read_file", all).scope_id, std::nullopt);
}

// The main window still reaches the plugin, which shows that the command is granted to it and that
// a denied entry counts only for the windows it matches.
TEST(AccessDecision, ADeniedEntryWinsOverAGrant) {
  auto tables = config::capability_grants().tables;
  GrantEntry splash_only;
  // The pattern matches "splashscreen" but not "main".
  splash_only.windows = {"splash*"};
  tables.denied["plugin:os|hostname"].push_back(splash_only);
  PluginHost all;
  (void)all.add({"os", {}});
  EXPECT_EQ(decide(tables, {"main", "main", true}, "plugin:os|hostname", all).route, Route::Plugin);
  EXPECT_EQ(decide(tables, {"splashscreen", "splashscreen", true}, "plugin:os|hostname", all).error,
            "Command plugin:os|hostname not allowed by ACL");
}

}  // namespace
}  // namespace vorda::shell
