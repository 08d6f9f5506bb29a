#pragma once
// A test core whose data root is set to a fresh temporary folder.

#include <string>
#include <vector>

#include "support/json.h"
#include "testkit/test_app.h"

namespace vorda::testkit {

struct RootedApp {
  TestApp t;
  TempDir root;
  RootedApp() { t.app().data_root_cell().set(root.path()); }

  // Payloads of one event, parsed, in the order delivered.
  std::vector<json::Json> events_named(const std::string& name) {
    std::vector<json::Json> out;
    for (auto& e : t.events())
      if (e.name == name) out.push_back(*json::parse(e.payload));
    return out;
  }
  std::vector<std::string> raw_events_named(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : t.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
};

// Arguments as a JSON object text.
inline std::string args(const json::Json& object) { return json::dump(object); }

inline constexpr const char* kStillInitializing =
    "The data directory is still initializing — please wait for the move to finish.";

}  // namespace vorda::testkit
