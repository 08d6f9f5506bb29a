/*
 * Compares the table of commands the pages may call, as capability_grants() builds it, with a list
 * written out by hand. The list is expanded into full "plugin:name|operation" keys and must match
 * the table exactly, so both a lost grant and an extra one fail. The entries behind each key are
 * then checked for the windows they apply to and for their link to a scope. Scopes come in two
 * forms: the http commands point to URL records by number, while the fs plugin has a global scope
 * under its own name.
 */
#include "config/grants.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace vorda::config {
namespace {

// Every granted command, by prefix, as the pages' policy lists them.
const std::pair<const char*, const char*> kExpected[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "version shell_version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title"},
    {"autostart", "disable enable is_enabled"},
    {"clipboard-manager", "read_text write_text"},
    {"dialog", "message open save"},
    {"fs",
     "exists mkdir open read_dir read_file read_text_file read_text_file_lines "
     "read_text_file_lines_next remove write write_file write_text_file"},
    {"global-shortcut", "register"},
    {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show"},
    {"os", "arch exe_extension family hostname locale os_type platform version"},
    {"process", "exit restart"},
    {"shell", "open"},
    {"store",
     "clear delete entries get get_store has keys length load reload reset save set values"},
    {"updater", "check download download_and_install install"},
};

// Turns each row of the table into keys: "app" with "bundle_type identifier" gives
// "plugin:app|bundle_type" and "plugin:app|identifier". The operations are split at white space,
// so a row continued on another line needs the space at the end of its first piece; without it two
// names would merge into one key.
std::set<std::string> expected_keys() {
  std::set<std::string> keys;
  for (const auto& [plugin, operations] : kExpected) {
    std::istringstream words(operations);
    for (std::string op; words >> op;) keys.insert(std::string("plugin:") + plugin + "|" + op);
  }
  return keys;
}

TEST(Grants, ExactlyTheListedCommandsFromBothWindowsForOwnContentOnly) {
  // The grants below are a reference into this object, so it has to stay alive for the whole test.
  auto authority = capability_grants();
  const auto& grants = authority.tables.grants;
  std::set<std::string> keys;
  for (const auto& [key, entries] : grants) keys.insert(key);
  // The fixed count also guards the hand-written list: a command added to both sides still fails
  // until the number is raised on purpose. A set drops duplicates, so this counts distinct
  // commands, not entries.
  EXPECT_EQ(keys.size(), 163u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(authority.tables.denied.empty());

  // These four file commands are expected to carry two entries each; every other command has one.
  // Since the set holds a key at most once, count() serves as a yes or no in the check below.
  const std::set<std::string> twice = {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_file",
                                       "plugin:fs|read_text_file_lines_next"};
  for (const auto& [key, entries] : grants) {
    SCOPED_TRACE(key);
    EXPECT_EQ(entries.size(), twice.count(key) ? 2u : 1u);
    for (const auto& entry : entries) {
      // The vectors are compared in order, so "main" has to come before "splashscreen". The empty
      // webviews list below means that an entry selects by window alone.
      EXPECT_EQ(entry.windows, (std::vector<std::string>{"main", "splashscreen"}));
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_TRUE(entry.local);
      // rfind with position 0 can match just at the start of the key, which makes it a prefix
      // test. The equality works both ways: an http command must have a scope number, and any
      // other command must not.
      EXPECT_EQ(entry.scope_id.has_value(), key.rfind("plugin:http|", 0) == 0);
    }
  }
}

TEST(Grants, TheHttpCommandsEachHaveTheSameUrlRecordAndFsTheGlobalScope) {
  auto authority = capability_grants();
  // The numbers are part of the expectation, and they do not follow the alphabetical order of the
  // keys: fetch_send is 3 and fetch_cancel_body is 5.
  const std::pair<const char*, std::uint64_t> ids[] = {{"plugin:http|fetch", 1},
                                                       {"plugin:http|fetch_cancel", 2},
                                                       {"plugin:http|fetch_send", 3},
                                                       {"plugin:http|fetch_read_body", 4},
                                                       {"plugin:http|fetch_cancel_body", 5}};
  // Taking the first entry is enough, as the test above allows these commands one each. at()
  // throws for a missing command, which fails the test instead of inserting an empty grant.
  for (const auto& [key, id] : ids)
    EXPECT_EQ(authority.tables.grants.at(key).front().scope_id, id) << key;
  ASSERT_EQ(authority.command_scopes.size(), 5u);
  const auto policy_hosts = remote_host_patterns();
  for (const auto& [id, scope] : authority.command_scopes) {
    ASSERT_EQ(scope.allow.size(), 6u) << id;
    EXPECT_TRUE(scope.deny.empty());
    for (std::size_t i = 0; i < scope.allow.size(); ++i) {
      EXPECT_EQ(scope.allow[i].scheme, "https");
      EXPECT_EQ(scope.allow[i].host, policy_hosts[i]);
      EXPECT_EQ(scope.allow[i].path, "/**");
    }
  }
  // fs is the sole plugin with a global scope, and its allow and deny lists must equal those of
  // fs_scope() unchanged.
  ASSERT_EQ(authority.global_scopes.size(), 1u);
  EXPECT_EQ(authority.global_scopes.at("fs").allow, fs_scope().allow);
  EXPECT_EQ(authority.global_scopes.at("fs").deny, fs_scope().deny);
}

}  // namespace
}  // namespace vorda::config
