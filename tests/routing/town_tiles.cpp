/*
 * Runs a shell script to build the fixture tiles on the first call in a process, then hands out
 * that one shared folder or a separate copy of it.
 */
#include "town_tiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace vorda::routing::testing {

namespace fs = std::filesystem;

const fs::path& town_data_root() {
  static const fs::path root = [] {
    const fs::path out = VORDA_ROUTING_TILES_OUT;
    // The single quotes keep a path with blanks as one shell word.
    const std::string command =
        std::string("'") + VORDA_ROUTING_TILES_SCRIPT + "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0)
      ADD_FAILURE() << "building the town's tiles failed: " << command;
    return out / "data";
  }();
  return root;
}

fs::path copy_town_data_root(const fs::path& folder) {
  const fs::path copy = folder / "data";
  fs::copy(town_data_root(), copy, fs::copy_options::recursive);
  return copy;
}

}  // namespace vorda::routing::testing
