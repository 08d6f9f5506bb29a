#include "data_dir/startup.h"

namespace vorda::data_dir {

// Filled in with the data directory and its move.
Status start(shell::App&) { return {}; }

}  // namespace vorda::data_dir
