#pragma once
// Starting the program with the user's log-on.

#include "support/result.h"

namespace vorda::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  // Removes the registration; nothing to do when there is none.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace vorda::shell
