/*
 * Opens the data layer in two ordered steps and hands that sequence to the start routine as a
 * hook.
 */
#include "main/data_layer.h"

#include "data_dir/data_root_init.h"
#include "data_dir/startup.h"
#include "storage/init_storage.h"

namespace vorda::startup {

Status open_data_layer(shell::App& app) {
  // Storage is not touched when this fails.
  if (auto resolved = data_dir::init(app); !resolved) return std::move(resolved).take_error();
  return storage::init_storage(app);
}

Status start_data_layer(shell::App& app, data_dir::MoveHooks hooks) {
  hooks.open_data_layer = open_data_layer;
  return data_dir::start(app, hooks);
}

}  // namespace vorda::startup
