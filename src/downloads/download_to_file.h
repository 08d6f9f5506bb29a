#pragma once
// Streams a URL into a file under the data root, reporting `download-to-file-progress`.
// Blocks the calling thread for the whole transfer: call it from a task.

#include <cstdint>
#include <string>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::downloads {

// The number of bytes written, or the error text. The body goes straight to the target (no
// temporary name); a failure after the first byte leaves what was written so far. A non-2xx
// answer leaves an existing target untouched.
Result<std::uint64_t> download_url_to_file(shell::App& app, const std::string& url,
                                           const std::string& relative_path);

}  // namespace vorda::downloads
