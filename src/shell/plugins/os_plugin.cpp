#include "shell/plugins/core_plugins.h"
#include "shell/plugins/os_facts.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {

Plugin make_os_plugin() {
  Plugin p{"os", {}};
  const OsFacts facts = os_facts();
  auto fact = [](json::Json value) {
    return [value = std::move(value)](const Call& call) { answer(call, value); };
  };
  p.operations["platform"] = fact(facts.platform);
  p.operations["os_type"] = fact(facts.os_type);
  p.operations["family"] = fact(facts.family);
  p.operations["version"] = fact(facts.version);
  p.operations["arch"] = fact(facts.arch);
  p.operations["exe_extension"] = fact(facts.exe_extension);
  // Asked each time: both can change while the program runs.
  p.operations["hostname"] = [](const Call& call) {
    auto name = host_name();
    answer(call, name.empty() ? json::Json() : json::Json(name));
  };
  p.operations["locale"] = [](const Call& call) {
    auto tag = locale_tag();
    answer(call, tag ? json::Json(*tag) : json::Json());
  };
  return p;
}

}  // namespace vorda::shell::plugins
