/*
 * Builds a call that does nothing where window.__VORDA__ is absent; the payload goes in verbatim
 * as script text.
 */
#include "shell/event_script.h"

#include "support/json.h"

namespace vorda::shell {

std::string event_delivery_script(std::string_view name, const std::string& payload_json) {
  return "window.__VORDA__&&window.__VORDA__.event.__deliver(" +
         json::dump(json::Json(std::string(name))) + "," + payload_json + ");";
}

}  // namespace vorda::shell
