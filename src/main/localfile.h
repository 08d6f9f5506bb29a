#pragma once
// The `localfile` scheme: read-only access to files under the data root, with CORS headers and
// byte ranges. Synchronous: the shell may call it on any thread, several at once, and it never
// waits for another call (the files it keeps open between requests are LocalfileRoot's). It
// decides the answer and opens the file; the bytes of a file body are read by whoever sends the
// answer, a piece at a time (SchemeResponse::file).

#include <cstdint>
#include <string>

#include "shell/app.h"
#include "shell/scheme.h"

namespace vorda::startup {

// A whole-file request for a file larger than this gets the headers alone.
inline constexpr std::uint64_t kLargeFileThreshold = 524'288'000;

// The request path of a URI: the scheme prefix removed, percent-decoded, read as UTF-8 with
// invalid sequences replaced. A query string stays part of it.
std::string localfile_request_path(const std::string& uri);

shell::SchemeResponse handle_localfile_request(shell::App& app,
                                               const shell::SchemeRequest& request);

}  // namespace vorda::startup
