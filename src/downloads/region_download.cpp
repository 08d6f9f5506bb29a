/*
 * Downloads a region package into its type folder in the background. download_region settles the
 * folder and archive path, hands run_region_download to the blocking pool and returns the id. The
 * task calls transfer, whose policy callbacks report progress and check the digest while
 * stream_to_file moves the bytes. The digest is checked before the new file replaces the old one.
 * A run ends with either a "Complete" progress event or a download-error event, both carrying that
 * id.
 */
#include "downloads/region_download.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <system_error>

#include "data_dir/data_root.h"
#include "downloads/region_files.h"
#include "downloads/stream_to_file.h"
#include "support/ascii.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"

namespace vorda::downloads {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

auto logger() { return log::get("downloads"); }

// The result of the emit is dropped, so an event that cannot be delivered does not end the
// transfer.
void emit_progress(shell::App& app, const std::string& id, const RegionProgress& p) {
  (void)app.emit_event(kDownloadProgress, region_progress_payload(id, p));
}

// Progress once per kRegionProgressStep bytes crossed, with the speed since the file was made.
struct RegionProgressRule {
  shell::App& app;
  const std::string& id;
  // Set in on_opened, which stream_to_file calls before the first on_written; without that the
  // speed would be measured from the clock's epoch.
  Clock::time_point start;

  void report(std::uint64_t written, std::size_t chunk, std::uint64_t total) {
    // `written` already includes this chunk, so a remainder smaller than the chunk means a
    // multiple of the step was just reached or passed. With 16384-byte chunks, 98304 leaves 98304
    // and is silent; 114688 leaves 12288 and reports. A chunk that crosses several steps still
    // reports once.
    if (written % kRegionProgressStep >= chunk) return;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    RegionProgress p{.downloaded = written, .total = total};
    if (elapsed > 0) {
      double speed = static_cast<double>(written) / elapsed;
      // Converting a double too large for the integer type is undefined behaviour, so such a speed
      // is capped first.
      p.speed = speed >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(speed);
    }
    // The guards prevent a division by zero and an unsigned wrap, and leave the estimate empty
    // when the total is unknown (0). With 250000 of 1000000 bytes written at 100000 a second,
    // 750000 / 100000 gives 7 whole seconds.
    if (p.speed > 0 && written < total) p.eta = (total - written) / p.speed;
    if (total > 0) p.percent = static_cast<double>(written) / static_cast<double>(total) * 100.0;
    emit_progress(app, id, p);
  }
};

Status transfer(shell::App& app, const std::string& id, const std::string& url,
                const fs::path& archive, const std::string& expected) {
  RegionProgressRule rule{app, id};
  // Sent twice, as "Verifying" and then as "Complete"; on_head fills in its byte counts.
  RegionProgress done{.percent = 100.0, .status = "Verifying"};
  // An error page is never taken for the package, and neither is a body whose digest differs:
  // the package already on disk stays until a sound one replaces it.
  StreamPolicy policy{
      .status_refused = "Request failed",
      // The last reports carry the announced length, known once the head has come.
      .on_head =
          [&](std::uint64_t total) {
            done.downloaded = done.total = total;
            emit_progress(app, id, RegionProgress{.total = total});
          },
      .on_opened = [&](std::uint64_t) { rule.start = Clock::now(); },
      .on_written = [&](std::uint64_t written, std::size_t chunk,
                        std::uint64_t total) { rule.report(written, chunk, total); },
      .verify = [&](int complete) -> Status {
        emit_progress(app, id, done);
        // An empty checksum skips the comparison, though the "Verifying" report has already gone
        // out.
        if (expected.empty()) return {};
        auto digest = sha256_fd_hex(complete);
        if (!digest) return std::move(digest).take_error();
        // sha256_fd_hex writes lower-case digits, so the expected text is lowered to match; the
        // message quotes it as it was given.
        if (*digest != ascii::to_lower(expected))
          return err(fmt::format("Checksum mismatch: expected {}, got {}", expected, *digest));
        return {};
      },
      .request_failed = "Request failed",
      .body_failed = "Download error",
      .close_failed = "Write error",
  };
  // The type folder as it is now, a link the user made included; the archive is a plain name in it.
  beneath::Place target{
      files::UniqueFd(::open(archive.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      archive.filename().string()};
  if (!target.folder)
    return err(fmt::format("Failed to create file: {}", files::errno_text(errno)));
  auto streamed = stream_to_file(app, url, target, policy);
  if (!streamed) return std::move(streamed).take_error();
  // Reported only after the rename, so a listener that sees "Complete" can open the archive under
  // its final name.
  done.status = "Complete";
  emit_progress(app, id, done);
  return {};
}

}  // namespace

// "packs/north.tar" gives "north.tar". A URL ending in a slash leaves an empty name, and "." or
// ".." would name a folder, so these take the fallback.
std::string archive_file_name(std::string_view url) {
  auto slash = url.rfind('/');
  auto name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  bool plain = !name.empty() && name != "." && name != ".." &&
               name.find_first_of("\\:") == std::string_view::npos;
  return plain ? std::string(name) : "download.tar";
}

json::OrderedJson region_progress_payload(const std::string& id, const RegionProgress& p) {
  json::OrderedJson out = json::OrderedJson::object();
  out["region_id"] = id;
  out["downloaded_bytes"] = p.downloaded;
  out["total_bytes"] = p.total;
  out["percent"] = p.percent;
  out["speed_bytes_per_sec"] = p.speed;
  // The key is present even without an estimate, holding null.
  out["eta_seconds"] = p.eta ? json::OrderedJson(*p.eta) : json::OrderedJson(nullptr);
  out["status"] = p.status;
  return out;
}

void run_region_download(shell::App& app, const std::string& id, const std::string& url,
                         const fs::path& archive, const std::string& expected) {
  auto result = transfer(app, id, url, archive, expected);
  if (result) {
    logger()->info("Download complete: {}", log::printable(id));
    return;
  }
  logger()->error("Download failed: {}", log::printable(result.error()));
  (void)app.emit_event(kDownloadError, json::Json{{"download_id", id}, {"error", result.error()}});
}

// Errors up to the spawn go back to the caller; after it they travel only as events. The type is
// checked before any folder is made.
Result<std::string> download_region(shell::App& app, const std::string& region_id,
                                    const std::string& data_type, const std::string& url,
                                    const std::string& expected_checksum) {
  logger()->info("Starting download for region '{}' type '{}'", log::printable(region_id),
                 log::printable(data_type));
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  auto folder_name = region_type_folder(data_type);
  if (!folder_name) return std::move(folder_name).take_error();
  auto folder = *root / *folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("Failed to create directory: {}", ec.message()));
  // The file is named after the URL, not region_id, whereas verify_region_checksum looks for a
  // name that starts with region_id.
  auto archive = folder / archive_file_name(url);
  // The type folder may be a link the user made; the archive itself must not lead elsewhere, nor
  // be a link that the download would write through.
  if (!paths::stays_inside(folder, archive) || paths::ends_in_link(archive))
    return err("Failed to create directory: path is outside the data directory");
  // Region "north" with type "map" gives "north_map", the id that every event of this download
  // carries.
  auto id = region_id + "_" + data_type;
  // The strings and path are copied because the task outlives this call; `app` is held by
  // reference and must outlive the task.
  app.runtime().spawn_blocking([&app, id, url, archive, expected_checksum] {
    run_region_download(app, id, url, archive, expected_checksum);
  });
  return id;
}

}  // namespace vorda::downloads
