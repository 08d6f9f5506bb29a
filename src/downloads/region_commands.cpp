#include "downloads/region_commands.h"

#include "downloads/region_catalogue.h"
#include "downloads/region_download.h"
#include "downloads/region_files.h"
#include "support/logging.h"

namespace vorda::downloads {

using commands::Answer;
using commands::CommandContext;
using json::Json;

namespace {

Answer invoke_download_region(CommandContext& c) {
  return commands::answer_result(download_region(c.app, c.args.text("regionId"),
                                                 c.args.text("dataType"), c.args.text("url"),
                                                 c.args.text("expectedChecksum")));
}

// No table of running downloads is kept, so there is nothing to stop or report.
Answer invoke_cancel_download(CommandContext& c) {
  log::get("downloads")->info("Cancelling download: {}", c.args.text("downloadId"));
  return commands::answer_null();
}

Answer get_download_progress(CommandContext&) { return commands::answer_null(); }

Answer verify_checksum(CommandContext& c) {
  return commands::answer_result(verify_region_checksum(
      c.app, c.args.text("regionId"), c.args.text("dataType"), c.args.text("expectedChecksum")));
}

Answer delete_region_body(CommandContext& c) {
  return commands::answer_status(
      delete_region(c.app, c.args.text("regionId"), c.args.text("dataType")));
}

Answer invoke_extract_archive(CommandContext& c) {
  return commands::answer_status(
      extract_archive(c.app, c.args.text("archivePath"), c.args.text("destPath")));
}

Answer available_downloads(CommandContext& c) {
  auto records = get_available_downloads(c.app);
  if (!records) return std::move(records).take_error();
  return commands::answer(*records);
}

}  // namespace

void bind(commands::Binder& binder) {
  binder.bind("download_region", invoke_download_region);
  binder.bind("cancel_download", invoke_cancel_download);
  binder.bind("get_download_progress", get_download_progress);
  binder.bind("verify_region_checksum", verify_checksum);
  binder.bind("delete_region", delete_region_body);
  binder.bind("extract_archive", invoke_extract_archive);
  binder.bind("get_available_downloads", available_downloads);
}

}  // namespace vorda::downloads
