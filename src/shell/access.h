#pragma once
// Which calls of the pages go where: the program's own commands to the dispatcher, granted
// plugin commands to their plugin, everything else refused with one text. Pure rules over the
// grant tables of the context, no WebKit, so that every case can be checked on its own; the
// shell asks it once per call, before the call's body is read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin_command.h"

namespace vorda::shell {

// One grant: the windows (and web views) it admits, by glob pattern, and for which content.
struct GrantEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // The program's own content only; no entry admits a remote origin.
  bool local = true;
  // The record of the command-scope table that the command applies, where it has one.
  std::optional<std::uint64_t> scope_id;
};

// By the full command name ("plugin:<plugin>|<operation>").
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct AccessTables {
  GrantTable grants;
  GrantTable denied;
};

// Who calls: the calling window's and web view's labels, and whether the calling page is the
// program's own content (decided by the shell from the request's origin and view).
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool own_content = false;
};

struct Verdict {
  enum class Route { Dispatcher, Plugin, Refused };
  Route route = Route::Refused;
  std::string error;  // when refused
  // For a plugin command: its parts, views into the command text that was decided on.
  std::string_view plugin;
  std::string_view operation;
  std::optional<std::uint64_t> scope_id;
};

std::string not_allowed_text(std::string_view command);

Verdict decide(const AccessTables& tables, const Caller& caller, std::string_view command,
               const InstalledPlugins& plugins);

}  // namespace vorda::shell
