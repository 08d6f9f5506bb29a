#include "storage/init_storage.h"

#include "data_dir/data_root_init.h"

namespace vorda::storage {

// Filled in with the user-data database; until then only the data root is resolved.
Status init_storage(shell::App& app) {
  auto root = data_dir::init(app);
  if (!root) return std::move(root).take_error();
  return {};
}

}  // namespace vorda::storage
