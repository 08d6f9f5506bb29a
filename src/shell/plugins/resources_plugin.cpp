#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

// Another page's number is unknown here, as a made-up one is.
Result<Reply> close(ResourceTable& resources, OperationCall& c) {
  VORDA_TRY(closed, page_resource<Resource>(resources, c, true));
  return reply_null();
}

using namespace shorthand;

const OperationRow<ResourceTable> kRows[] = {
    {"close", {given_resource()}, kMain, close},
};

}  // namespace

Plugin make_resources_plugin(ResourceTable& resources) {
  return {"resources", operations_of(borrowed(resources), kRows)};
}

}  // namespace vorda::shell::plugins
