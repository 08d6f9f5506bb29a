#pragma once
// Starting the program with the user's log-on.

#include "support/result.h"

namespace vorda::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace vorda::shell
