#pragma once
// The page scripts that the shell injects at document start into every own page of every window.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell::plugins {

// window.__VORDA__ and the plugins' sub-objects (src/shell/js/*.js): the shell's core first,
// then autostart, clipboard-manager, dialog, fs, global-shortcut, http, notification, os,
// process, shell, store, updater. Compiled in.
extern const std::array<std::string_view, 13> kScriptBundles;

// The bundles as pages get them: the os bundle with this system's facts filled in.
std::vector<std::string> page_bundles();

}  // namespace vorda::shell::plugins
