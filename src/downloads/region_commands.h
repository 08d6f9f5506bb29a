#pragma once
// The region package commands: download, catalogue, check, delete, extract.

#include <span>

#include "commands/command.h"

namespace vorda::downloads {

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::downloads
