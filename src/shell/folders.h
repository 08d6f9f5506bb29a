#pragma once
// The per-user folders of the XDG base-directory rules, joined to the application identifier.

#include "shell/shell.h"

namespace vorda::shell {

Folders folders_from_environment();

}  // namespace vorda::shell
