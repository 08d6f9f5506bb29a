#pragma once
// The `localfile` scheme: read-only access to files under the data root, with CORS headers and
// byte ranges. Synchronous: the shell may call it on any thread, several at once, and it never
// waits for another call (the files it keeps open between requests are LocalfileRoot's). It
// decides the answer and opens the file; the bytes of a file body are read by whoever sends the
// answer, a piece at a time (SchemeResponse::file).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/scheme.h"

namespace vorda::startup {

// A whole-file request for a file larger than this gets the headers alone.
inline constexpr std::uint64_t kLargeFileThreshold = 524'288'000;

// The request path of a URI: the scheme prefix removed, percent-decoded, read as UTF-8 with
// invalid sequences replaced. A query string stays part of it.
std::string localfile_request_path(const std::string& uri);

// The Range value a request's header holds: visible ASCII and tabs only; anything else is
// treated as no Range header at all.
bool usable_range_value(std::string_view value);

// The bytes a usable Range value asks for of a file of `size` bytes (the first range of the
// value, "bytes=" optional, an open end or one past the file meaning its last byte); none when
// it cannot be satisfied (416).
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
std::optional<ByteRange> satisfiable_range(std::string_view value, std::uint64_t size);

shell::SchemeResponse handle_localfile_request(shell::App& app,
                                               const shell::SchemeRequest& request);

}  // namespace vorda::startup
