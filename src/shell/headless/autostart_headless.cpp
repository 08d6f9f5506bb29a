/*
 * Keeps the start-at-log-on setting as a flag in memory. Enabling counts each call, even one told
 * to fail, which leaves the flag unchanged.
 */
#include "shell/headless/autostart_headless.h"

namespace vorda::shell {

Status HeadlessAutostart::enable() {
  ++enable_calls_;
  if (fail_enable) return err("autostart registration failed");
  enabled_ = true;
  return {};
}
Status HeadlessAutostart::disable() {
  enabled_ = false;
  return {};
}

Result<bool> HeadlessAutostart::is_enabled() {
  if (fail_query) return err("autostart query failed");
  return enabled_;
}

}  // namespace vorda::shell
