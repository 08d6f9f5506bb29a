#pragma once
// The embedded web interface as the shell serves it on the own scheme: the configuration hands
// over a table of its own behind these two calls, which may be called from the main thread at
// any time during the run.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

struct AssetSource {
  // The asset's bytes for an exact table path ("/index.html"), or nullopt.
  std::function<std::optional<std::string>(std::string_view)> get;
  // The script hashes of the page at that table path.
  std::function<std::vector<std::string>(std::string_view)> page_hashes;
};

}  // namespace vorda::shell
