/*
 * Builds JavaScript source text for pages: one script merges system facts into
 * window.__VORDA__.os, the other passes an event to the page's __deliver.
 */
#include "shell/gtk/script_bundle.h"

#include <sys/utsname.h>

#include <fstream>

#include "support/json.h"

namespace vorda::shell::gtk {
namespace {

// VERSION_ID of os-release, else the kernel release.
std::string os_version(const struct utsname& names) {
  // A file that cannot be opened yields no lines, so the next one is tried.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      std::string value = line.substr(11);
      // The size check keeps a lone quote from counting as both ends; "24.04" in quotes becomes
      // 24.04.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return names.release;
}

}  // namespace

std::string os_facts_script() {
  struct utsname names {};
  uname(&names);
  json::Json facts = {
      {"type", "linux"},       {"platform", "linux"},
      {"family", "unix"},      {"version", os_version(names)},
      {"arch", names.machine}, {"eol", "\n"},
      {"exeExtension", ""},
  };
  return "Object.assign(window.__VORDA__.os, " + json::dump(facts) + ");";
}

std::string event_delivery_script(std::string_view name, const std::string& payload_json) {
  // The payload is pasted in unescaped, so it must already be valid JSON; without window.__VORDA__
  // the script does nothing.
  return "window.__VORDA__&&window.__VORDA__.event.__deliver(" +
         json::dump(json::Json(std::string(name))) + "," + payload_json + ");";
}

}  // namespace vorda::shell::gtk
