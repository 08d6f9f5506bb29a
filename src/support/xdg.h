#pragma once
// The per-user base folders of the XDG base-directory rules. A variable that holds a relative
// folder is ignored, as the rules say, and so is a relative HOME.

#include <filesystem>

namespace vorda::xdg {

enum class Base { Config, Data, Cache, State };

// $HOME when it names an absolute folder, else `fallback`.
std::filesystem::path home_folder(const std::filesystem::path& fallback = {});

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME or $XDG_STATE_HOME when it names an absolute
// folder, else the default below the home folder (~/.config, ~/.local/share, ~/.cache,
// ~/.local/state), with `home_fallback` as the home when HOME is unusable. With an empty
// fallback such a result is relative, which callers can refuse.
std::filesystem::path base(Base kind, const std::filesystem::path& home_fallback = {});

}  // namespace vorda::xdg
