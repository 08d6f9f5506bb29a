#pragma once
// The file-system plugin's operations: exists, mkdir, open, read_dir, read_file, read_text_file,
// read_text_file_lines, read_text_file_lines_next, remove, write, write_file, write_text_file.
// Arguments {path, data?, options?: {baseDir?, recursive?, append?, create?, mode?, ...}}; every
// path goes through the scope first. Each runs on the blocking pool; open files and line readers
// are resources of the calling page.

#include "shell/plugins/fs_scope.h"
#include "shell/plugins/plugin_call.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "support/set_once.h"

namespace vorda::shell::plugins {

// The scope is set from the context once it is built; the cell, the runtime and the table must
// outlive the operations.
PluginOperations fs_operations(const SetOnce<FsScope>& scope, Runtime& runtime,
                               ResourceTable& resources);

}  // namespace vorda::shell::plugins
