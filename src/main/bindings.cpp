#include "main/bindings.h"

#include "data_dir/commands.h"
#include "downloads/region_commands.h"
#include "geocoding/geocoding_commands.h"
#include "main/app_commands.h"
#include "main/data_file_commands.h"
#include "main/window_commands.h"
#include "p2p/server_commands.h"
#include "routing/routing_commands.h"
#include "storage/sql_commands.h"
#include "storage/storage_commands.h"

namespace vorda::startup {

// One line per module; a command without a bound body answers that it is not available.
void bind_all_commands(commands::Binder& binder) {
  app_commands::bind(binder);
  storage::sql_channels::bind(binder);
  data_dir::bind(binder);
  storage::bind(binder);
  data_file_commands::bind(binder);
  window_commands::bind(binder);
  routing::bind(binder);
  geocoding::bind(binder);
  downloads::bind(binder);
  p2p::bind(binder);
}

}  // namespace vorda::startup
