#pragma once
// Streams an HTTP response body into a file, for every download that lands on disk. The callers
// differ in what they check and report; the policy says how, so the transfer itself is written
// once. Blocks the calling thread for the whole transfer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/result.h"

namespace vorda::downloads {

struct StreamPolicy {
  // A status outside 200..299 stops the transfer with "HTTP {status}" before the file is made.
  bool check_status = true;
  // The response has begun; its announced length (0 when unknown). The file is not made yet.
  std::function<void(std::uint64_t total)> on_head;
  // The file was created and no byte is written yet.
  std::function<void(std::uint64_t total)> on_opened;
  // A piece of `chunk` bytes reached the file; `written` counts every byte so far. The caller's
  // progress rule decides from these whether to report.
  std::function<void(std::uint64_t written, std::size_t chunk, std::uint64_t total)> on_written;
  // Prefixes of the texts for a failed request (nothing written yet), a failed body and a failed
  // close, each followed by ": {cause}".
  std::string request_failed;
  std::string body_failed;
  std::string close_failed;
};

struct Streamed {
  std::uint64_t total = 0;  // the announced length, 0 when unknown
  std::uint64_t written = 0;
};

// Creates or truncates `target` once the response begins and writes the body into it. A failure
// after the first byte leaves what was written so far; a refused status leaves `target` as it
// was. The file errors read "Failed to create file: {}" and "Write error: {}".
Result<Streamed> stream_to_file(const std::string& url, const std::filesystem::path& target,
                                const StreamPolicy& policy);

}  // namespace vorda::downloads
