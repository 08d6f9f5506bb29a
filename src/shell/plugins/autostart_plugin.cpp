/*
 * Lets pages query and switch the program's start at log-on, passing each operation to the shell's
 * autostart interface and its result back as the reply.
 */
#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

Result<Reply> is_enabled(Shell& shell, OperationCall&) {
  auto enabled = shell.autostart().is_enabled();
  // A failed query goes back as an error, so it is not mistaken for "disabled".
  if (!enabled) return std::move(enabled).take_error();
  return reply(*enabled);
}

Result<Reply> enable(Shell& shell, OperationCall&) {
  return reply_status(shell.autostart().enable());
}

Result<Reply> disable(Shell& shell, OperationCall&) {
  return reply_status(shell.autostart().disable());
}

using namespace shorthand;

const OperationRow<Shell> kRows[] = {
    {"is_enabled", {}, kMain, is_enabled},
    {"enable", {}, kMain, enable},
    {"disable", {}, kMain, disable},
};

}  // namespace

Plugin make_autostart_plugin(Shell& shell) {
  return {"autostart", operations_of(borrowed(shell), kRows)};
}

}  // namespace vorda::shell::plugins
