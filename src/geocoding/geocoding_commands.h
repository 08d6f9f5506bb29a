#pragma once
// The geocoding commands: init_geocoding, geocode_address, reverse_geocode and
// get_available_address_regions. Every body runs as a task on the runtime's blocking pool.

#include "shell/command.h"

namespace vorda::geocoding {

void bind(commands::Binder& binder);

}  // namespace vorda::geocoding
