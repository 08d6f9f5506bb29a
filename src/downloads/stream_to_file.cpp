#include "downloads/stream_to_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/files.h"
#include "support/http_client.h"
#include "support/staging.h"

namespace vorda::downloads {

namespace {

// libcurl's largest receive buffer: a region archive or database runs to gigabytes.
constexpr long kStreamBuffer = 512 * 1024;

// Everything one running transfer owns.
struct Transfer {
  const beneath::Place& target;
  const StreamPolicy& policy;
  std::optional<files::TempFile> file;
  Streamed counts;
  std::optional<std::string> failure;  // set by a step that stopped the transfer

  bool head(long status, std::optional<std::uint64_t> content_length) {
    if (status < 200 || status > 299) {
      failure = policy.status_refused.empty()
                    ? fmt::format("HTTP {}", status)
                    : fmt::format("{}: HTTP {}", policy.status_refused, status);
      return false;
    }
    counts.total = content_length.value_or(0);
    if (policy.on_head) policy.on_head(counts.total);
    // A folder in the way would only show at the rename, after the whole transfer.
    struct stat existing {};
    if (target.folder_only || (target.stat(existing, true) && S_ISDIR(existing.st_mode))) {
      failure = fmt::format("Failed to create file: {}", files::errno_text(EISDIR));
      return false;
    }
    staging::sweep(target.folder.get(), staging::Depth::folder_only);
    auto created = files::TempFile::create_in(target.folder.get(), staging::replacing(target.name));
    if (!created) {
      failure = fmt::format("Failed to create file: {}", created.error());
      return false;
    }
    file.emplace(std::move(*created));
    if (policy.on_opened) policy.on_opened(counts.total);
    return true;
  }

  bool write(std::span<const char> chunk) {
    if (auto s = files::write_all(file->fd(), chunk); !s) {
      failure = fmt::format("Write error: {}", s.error());
      return false;
    }
    counts.written += chunk.size();
    if (policy.on_written) policy.on_written(counts.written, chunk.size(), counts.total);
    return true;
  }
};

}  // namespace

Result<Streamed> stream_to_file(shell::App& app, const std::string& url,
                                const beneath::Place& target, const StreamPolicy& policy) {
  Transfer transfer{target, policy};
  http::Request request;
  request.url = url;
  request.apply(app.settings().downloads);
  // The bytes as the server stores them: the file is what was published, and its length is the
  // length the progress counts against.
  request.identity_encoding = true;
  request.receive_buffer = kStreamBuffer;
  // The body goes to the file as it arrives and is never held: an announced length bounds it (no
  // byte past it is read), the download deadlines end a peer that stalls.
  request.max_body_bytes = http::kNoBodyCap;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
    return transfer.head(status, length);
  };
  handlers.on_data = [&](std::span<const char> chunk) { return transfer.write(chunk); };

  Result<long> status = [&] {
    shell::Runtime::Waiting waiting(app.runtime());
    return http::stream(request, handlers);
  }();
  if (transfer.failure) return err(*transfer.failure);
  if (!status) {
    // Once the file is open the response had started: what fails now is the body.
    return err(fmt::format("{}: {}", transfer.file ? policy.body_failed : policy.request_failed,
                           status.error()));
  }
  if (!transfer.file) return err(fmt::format("{}: no response", policy.request_failed));
  if (auto s = transfer.file->close(); !s)
    return err(fmt::format("{}: {}", policy.close_failed, s.error()));
  if (policy.verify) {
    auto complete = transfer.file->open_for_reading();
    if (!complete) return err(fmt::format("{}: {}", policy.close_failed, complete.error()));
    if (auto s = policy.verify(complete->get()); !s) return std::move(s).take_error();
  }
  if (auto s = transfer.file->commit_at(target.folder.get(), target.name); !s)
    return err(fmt::format("Failed to create file: {}", s.error()));
  return transfer.counts;
}

}  // namespace vorda::downloads
