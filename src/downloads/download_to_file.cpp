#include "downloads/download_to_file.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "data_dir/data_root.h"
#include "downloads/download_progress.h"
#include "downloads/out_file.h"
#include "support/http_client.h"
#include "support/logging.h"
#include "support/paths.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

namespace {

// Everything one running download owns.
struct Download {
  shell::App& app;
  const std::string& relative_path;
  fs::path target;
  std::optional<OutFile> file;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  ProgressRule progress{0};
  std::optional<std::string> failure;  // set by a step that stopped the transfer

  bool start(long status, std::optional<std::uint64_t> content_length) {
    if (status < 200 || status > 299) {
      failure = fmt::format("HTTP {}", status);
      return false;
    }
    total = content_length.value_or(0);
    auto created = OutFile::create(target);
    if (!created) {
      failure = fmt::format("Failed to create file: {}", created.error());
      return false;
    }
    file.emplace(std::move(*created));
    progress = ProgressRule(total);
    emit_download_to_file_progress(app, total, relative_path, 0, "downloading");
    return true;
  }

  bool write(std::span<const char> chunk) {
    if (auto s = file->write_all(chunk); !s) {
      failure = fmt::format("Write error: {}", s.error());
      return false;
    }
    written += chunk.size();
    if (progress.should_report(written))
      emit_download_to_file_progress(app, total, relative_path, written, "downloading");
    return true;
  }
};

}  // namespace

Result<std::uint64_t> download_url_to_file(shell::App& app, const std::string& url,
                                           const std::string& relative_path) {
  auto root = data_dir::data_root_or_initializing(app);
  if (!root) return std::move(root).take_error();
  auto target = paths::resolve_data_path(*root, relative_path);
  if (!target) return std::move(target).take_error();
  if (auto parent = target->parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(fmt::format("Failed to create directory: {}", ec.message()));
  }

  Download download{app, relative_path, *target};
  http::Request request;
  request.url = url;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
    return download.start(status, length);
  };
  handlers.on_data = [&](std::span<const char> chunk) { return download.write(chunk); };

  auto status = http::stream(request, handlers);
  if (download.failure) return err(*download.failure);
  if (!status) {
    // Once the target is open the response has started: what fails now is the body.
    return err(fmt::format("{}: {}", download.file ? "Stream error" : "HTTP request failed",
                           status.error()));
  }
  if (!download.file) return err("HTTP request failed: no response");
  if (auto s = download.file->close(); !s) return err(fmt::format("Flush error: {}", s.error()));
  emit_download_to_file_progress(app, download.total, relative_path, download.written, "complete");
  log::get()->info("Downloaded {} bytes to {}", download.written,
                   log::debug_quoted(download.target.string()));
  return download.written;
}

}  // namespace vorda::downloads
