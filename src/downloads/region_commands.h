#pragma once
// The region package commands: download, catalogue, check, delete, extract.

#include "shell/command.h"

namespace vorda::downloads {

void bind(commands::Binder& binder);

}  // namespace vorda::downloads
