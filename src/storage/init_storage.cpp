#include "storage/init_storage.h"

namespace vorda::storage {

// Filled in with the user-data database.
Status init_storage(shell::App&) { return {}; }

}  // namespace vorda::storage
