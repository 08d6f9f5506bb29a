/*
 * Prepares the target, streams the URL into it and reports progress on the way. The policy's
 * callbacks run inside stream_to_file and share the local ProgressRule by reference, so both must
 * stay in this scope until the call returns.
 */
#include "downloads/download_to_file.h"

#include <fmt/format.h>

#include "downloads/data_files.h"
#include "downloads/download_progress.h"
#include "downloads/stream_to_file.h"
#include "support/logging.h"

namespace vorda::downloads {

Result<std::uint64_t> download_url_to_file(shell::App& app, const std::string& url,
                                           const std::string& relative_path) {
  // Comes before the request, so a refused path costs no transfer.
  auto target = prepare_data_file(app, relative_path);
  if (!target) return std::move(target).take_error();

  ProgressRule progress{0};
  StreamPolicy policy{
      .on_opened =
          [&](std::uint64_t total) {
            // The total is known only now; the rule made with 0 is a placeholder until then.
            progress = ProgressRule(total);
            emit_download_to_file_progress(app, total, relative_path, 0, "downloading");
          },
      .on_written =
          [&](std::uint64_t written, std::size_t, std::uint64_t total) {
            if (progress.should_report(written))
              emit_download_to_file_progress(app, total, relative_path, written, "downloading");
          },
      .request_failed = "HTTP request failed",
      .body_failed = "Stream error",
      .close_failed = "Flush error",
  };
  auto streamed = stream_to_file(app, url, *target->place, policy);
  if (!streamed) return std::move(streamed).take_error();
  // Sent without asking the rule, so the final count is announced even when the last chunk was
  // held back.
  emit_download_to_file_progress(app, streamed->total, relative_path, streamed->written,
                                 "complete");
  log::get()->info("Downloaded {} bytes to {}", streamed->written,
                   log::debug_quoted(target->path.string()));
  return streamed->written;
}

}  // namespace vorda::downloads
