#include "downloads/stream_to_file.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "support/files.h"
#include "support/http_client.h"

namespace vorda::downloads {

namespace {

// Everything one running transfer owns.
struct Transfer {
  const std::filesystem::path& target;
  const StreamPolicy& policy;
  std::optional<files::UniqueFd> file;
  Streamed counts;
  std::optional<std::string> failure;  // set by a step that stopped the transfer

  bool head(long status, std::optional<std::uint64_t> content_length) {
    if (policy.check_status && (status < 200 || status > 299)) {
      failure = fmt::format("HTTP {}", status);
      return false;
    }
    counts.total = content_length.value_or(0);
    if (policy.on_head) policy.on_head(counts.total);
    // Callers refuse a link at the target; O_NOFOLLOW keeps one made since from being followed.
    auto created = files::open_fd(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!created) {
      failure = fmt::format("Failed to create file: {}", created.error());
      return false;
    }
    file.emplace(std::move(*created));
    if (policy.on_opened) policy.on_opened(counts.total);
    return true;
  }

  bool write(std::span<const char> chunk) {
    if (auto s = files::write_all(file->get(), chunk); !s) {
      failure = fmt::format("Write error: {}", s.error());
      return false;
    }
    counts.written += chunk.size();
    if (policy.on_written) policy.on_written(counts.written, chunk.size(), counts.total);
    return true;
  }
};

}  // namespace

Result<Streamed> stream_to_file(const std::string& url, const std::filesystem::path& target,
                                const StreamPolicy& policy) {
  Transfer transfer{target, policy};
  http::Request request;
  request.url = url;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
    return transfer.head(status, length);
  };
  handlers.on_data = [&](std::span<const char> chunk) { return transfer.write(chunk); };

  auto status = http::stream(request, handlers);
  if (transfer.failure) return err(*transfer.failure);
  if (!status) {
    // Once the file is open the response had started: what fails now is the body.
    return err(fmt::format("{}: {}", transfer.file ? policy.body_failed : policy.request_failed,
                           status.error()));
  }
  if (!transfer.file) return err(fmt::format("{}: no response", policy.request_failed));
  if (auto s = transfer.file->close(); !s)
    return err(fmt::format("{}: {}", policy.close_failed, s.error()));
  return transfer.counts;
}

}  // namespace vorda::downloads
