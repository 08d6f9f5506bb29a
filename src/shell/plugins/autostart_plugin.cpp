#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {

Plugin make_autostart_plugin(Shell& shell) {
  Plugin p{"autostart", {}};
  p.operations["is_enabled"] = [&shell](const Call& call) {
    auto enabled = shell.autostart().is_enabled();
    if (!enabled) return call.responder->reject(enabled.error());
    answer(call, *enabled);
  };
  p.operations["enable"] = [&shell](const Call& call) {
    answer_status(call, shell.autostart().enable());
  };
  p.operations["disable"] = [&shell](const Call& call) {
    answer_status(call, shell.autostart().disable());
  };
  return p;
}

}  // namespace vorda::shell::plugins
