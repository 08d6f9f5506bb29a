#pragma once
// Start with the log-on as a flag in memory, with failures a test can switch on.

#include "shell/autostart.h"

namespace vorda::shell {

class HeadlessAutostart : public Autostart {
 public:
  Status enable() override;
  Result<bool> is_enabled() override;
  Status disable() override;
  int enable_calls() const { return enable_calls_; }
  // Failures to simulate: the query, or the registration (which then leaves it off).
  bool fail_query = false;
  bool fail_enable = false;

 private:
  bool enabled_ = false;
  int enable_calls_ = 0;
};

}  // namespace vorda::shell
