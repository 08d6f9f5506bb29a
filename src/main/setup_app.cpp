/*
 * Runs the data step, then the tray; a failure in either returns at once, before autostart is
 * touched.
 */
#include "main/setup_app.h"

#include "main/data_layer.h"
#include "main/setup_tray.h"

namespace vorda::startup {

Status setup_app(shell::App& app) {
  if (auto s = start_data_layer(app); !s) return s;
  if (auto s = setup_tray(app); !s) return s;
  enable_autostart_on_first_run(app);
  return {};
}

}  // namespace vorda::startup
