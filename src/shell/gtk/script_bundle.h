#pragma once
// The page scripts that the shell injects at document start into every page of every window.

#include <string>
#include <string_view>

namespace vorda::shell::gtk {

// window.__VORDA__ (src/shell/js/vorda.js), compiled in.
extern const std::string_view kScriptBundle;

// The operating-system facts, available to pages as window.__VORDA__.os without a call.
std::string os_facts_script();

// The script that hands an event to the page's listeners.
std::string event_delivery_script(std::string_view name, const std::string& payload_json);

}  // namespace vorda::shell::gtk
