#include "main/command_table.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "data_dir/commands.h"
#include "downloads/region_commands.h"
#include "geocoding/geocoding_commands.h"
#include "main/app_commands.h"
#include "main/data_file_commands.h"
#include "main/window_commands.h"
#include "p2p/p2p_commands.h"
#include "routing/routing_commands.h"
#include "storage/sql_commands.h"
#include "storage/storage_commands.h"

namespace vorda::commands {
namespace {

const std::vector<CommandDef>& table() {
  static const std::vector<CommandDef> t = concat_rows({
      window_commands::command_rows(),        // the main window
      app_commands::command_rows(),           // credential store, online check, version, restart
      data_dir::command_rows(),               // data directory and move
      data_file_commands::command_rows(),     // data files and downloads
      downloads::command_rows(),              // region packages
      storage::command_rows(),                // records on the user-data database
      storage::sql_channels::command_rows(),  // the interface's own SQL
      routing::command_rows(),                // routing
      geocoding::command_rows(),              // geocoding
      p2p::command_rows(),                    // sharing
  });
  return t;
}

}  // namespace

std::span<const CommandDef> command_table() { return table(); }

std::optional<std::size_t> find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    const auto& t = table();
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!m.emplace(t[i].name, i).second) {
        // A wiring mistake of the program itself: fail at start, not at a call.
        std::fprintf(stderr, "command %.*s is twice in the command table\n",
                     static_cast<int>(t[i].name.size()), t[i].name.data());
        std::abort();
      }
    }
    return m;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorda::commands
