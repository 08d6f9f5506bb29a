#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {

Plugin make_resources_plugin(ResourceTable& resources) {
  Plugin p{"resources", {}};
  p.operations["close"] = [&resources](const Call& call) {
    auto rid = rid_arg(call);
    // Another page's number is unknown here, as a made-up one is.
    if (!rid || !resources.take<Resource>(call.page, *rid))
      return call.responder->reject(unknown_resource_text(call));
    answer(call, nullptr);
  };
  return p;
}

}  // namespace vorda::shell::plugins
