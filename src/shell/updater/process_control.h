#pragma once
// The process plugin's rules: which exit codes a page may ask for, and what a restart runs.

#include <filesystem>

#include "shell/updater/install_layout.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::updater {

// The `code` argument: 0 when absent, else an integer from 0 to 255. Larger values are refused
// rather than cut to 8 bits, where 256 would read as success.
Result<int> exit_code_arg(const json::Json& args);

// A program started from an installed version runs `current/vorda-doro` again, so a restart
// after an update starts the new version (`self` still names the old binary after the switch);
// any other program runs `self` again.
std::filesystem::path restart_program(const InstallLayout& layout,
                                      const std::filesystem::path& self = "/proc/self/exe");

// Marks every descriptor above standard error close-on-exec, so an exec hands the new program
// nothing but its standard streams.
void close_descriptors_on_exec();

}  // namespace vorda::updater
