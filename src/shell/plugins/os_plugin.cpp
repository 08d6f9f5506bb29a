/*
 * Answers a page's questions about the operating system, all on the main thread. The platform
 * facts are read when the plugin is made and become the state that the rows share; the host name
 * and the locale ignore that state and are looked up at each call.
 */
#include "shell/plugins/core_plugins.h"
#include "shell/plugins/os_facts.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

// The facts that stay while the program runs, read once.
template <std::string OsFacts::*kFact>
Result<Reply> fact(OsFacts& facts, OperationCall&) {
  return reply(facts.*kFact);
}

// Asked each time: both can change while the program runs.
Result<Reply> hostname(OsFacts&, OperationCall&) {
  auto name = host_name();
  // An empty name is answered as null, not as an empty text.
  return reply(name.empty() ? json::Json() : json::Json(name));
}

Result<Reply> locale(OsFacts&, OperationCall&) {
  auto tag = locale_tag();
  return reply(tag ? json::Json(*tag) : json::Json());
}

using namespace shorthand;

const OperationRow<OsFacts> kRows[] = {
    {"platform", {}, kMain, fact<&OsFacts::platform>},
    {"os_type", {}, kMain, fact<&OsFacts::os_type>},
    {"family", {}, kMain, fact<&OsFacts::family>},
    {"version", {}, kMain, fact<&OsFacts::version>},
    {"arch", {}, kMain, fact<&OsFacts::arch>},
    {"exe_extension", {}, kMain, fact<&OsFacts::exe_extension>},
    {"hostname", {}, kMain, hostname},
    {"locale", {}, kMain, locale},
};

}  // namespace

Plugin make_os_plugin() {
  return {"os", operations_of(std::make_shared<OsFacts>(os_facts()), kRows)};
}

}  // namespace vorda::shell::plugins
