#pragma once
// Streams an HTTP response body into a file, for every download that lands on disk. The callers
// differ in what they check and report; the policy says how, so the transfer itself is written
// once. Blocks the calling thread for the whole transfer, which ends by the application's
// download deadlines (a stalled peer is given up, a slow one that keeps sending is not).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "support/beneath.h"
#include "support/result.h"

namespace vorda::downloads {

struct StreamPolicy {
  // A status outside 200..299 stops the transfer with "HTTP {status}" before the file is made,
  // after `status_refused` and ": " when that is set.
  std::string status_refused;
  // The response has begun; its announced length (0 when unknown). The file is not made yet.
  std::function<void(std::uint64_t total)> on_head;
  // The file was created and no byte is written yet.
  std::function<void(std::uint64_t total)> on_opened;
  // A piece of `chunk` bytes reached the file; `written` counts every byte so far. The caller's
  // progress rule decides from these whether to report.
  std::function<void(std::uint64_t written, std::size_t chunk, std::uint64_t total)> on_written;
  // Judges the whole body, closed in its temporary file and opened again for reading, before it
  // takes the target's place; an error ends the download with that text and the target stays as
  // it was.
  std::function<Status(int complete)> verify;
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

// Writes the body under a fresh temporary name beside `target` (hidden, so no listing or prefix
// search takes it for the file; one of support/staging.h's names, so a process killed meanwhile
// leaves nothing that the next sweep keeps) and renames it over `target` only once the body is
// complete and verified, all inside the target's open folder. On every failure the temporary file
// goes and `target` keeps what it held. Leftovers of earlier downloads in that folder go first.
// The file errors read "Failed to create file: {}" (the temporary file, or its rename over
// `target`) and "Write error: {}".
Result<Streamed> stream_to_file(shell::App& app, const std::string& url,
                                const beneath::Place& target, const StreamPolicy& policy);

}  // namespace vorda::downloads
