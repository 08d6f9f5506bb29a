/*
 * Joins the three groups of user-data commands into one table, built once and kept.
 */
#include "storage/storage_commands.h"

namespace vorda::storage {

std::span<const commands::CommandDef> command_rows() {
  static const std::vector<commands::CommandDef> rows =
      commands::concat_rows({record_write_rows(), record_read_rows(), bulk_import_rows()});
  return rows;
}

}  // namespace vorda::storage
