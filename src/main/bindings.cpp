#include "main/bindings.h"

#include "main/app_commands.h"
#include "routing/routing_commands.h"

namespace vorda::startup {

// One line per module; a command without a bound body answers that it is not available.
void bind_all_commands(commands::Binder& binder) {
  app_commands::bind(binder);
  routing::bind(binder);
}

}  // namespace vorda::startup
