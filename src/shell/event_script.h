#pragma once
// The script that hands an event to a page's listeners (window.__VORDA__.event).

#include <string>
#include <string_view>

namespace vorda::shell {

std::string event_delivery_script(std::string_view name, const std::string& payload_json);

}  // namespace vorda::shell
