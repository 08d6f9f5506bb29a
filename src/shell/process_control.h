#pragma once
// The process plugin's rules: which exit codes a page may ask for, and what a restart hands the
// program it runs.

#include <filesystem>

#include "support/json.h"
#include "support/result.h"

namespace vorda::shell {

// The `code` argument: 0 when absent, else an integer from 0 to 255. Larger values are refused
// rather than cut to 8 bits, where 256 would read as success.
Result<int> exit_code_arg(const json::Json& args);

// This executable as the kernel names it; empty when that cannot be read.
std::filesystem::path running_program();

// Marks every descriptor above standard error close-on-exec, so an exec hands the new program
// nothing but its standard streams.
void close_descriptors_on_exec();

}  // namespace vorda::shell
