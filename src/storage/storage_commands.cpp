#include "storage/storage_commands.h"

namespace vorda::storage {

void bind(commands::Binder& binder) {
  bind_write_commands(binder);
  bind_read_commands(binder);
}

}  // namespace vorda::storage
