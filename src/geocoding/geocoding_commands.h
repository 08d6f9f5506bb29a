#pragma once
// The geocoding commands: init_geocoding, geocode_address, reverse_geocode and
// get_available_address_regions. Every body runs as a task on the runtime's blocking pool.

#include <span>

#include "commands/command.h"

namespace vorda::geocoding {

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::geocoding
