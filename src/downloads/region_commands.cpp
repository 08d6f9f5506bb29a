/*
 * Connects the region package commands to the functions that do the work. command_rows lists each
 * command with its arguments and handler; a handler takes its arguments from the context by name,
 * calls into the catalogue, download or file code and wraps the outcome as an answer. The names in
 * a row and in its handler must agree, so rename them together.
 */
#include "downloads/region_commands.h"

#include "downloads/region_catalogue.h"
#include "downloads/region_download.h"
#include "downloads/region_files.h"
#include "support/logging.h"

namespace vorda::downloads {

using commands::Answer;
using commands::CommandContext;

namespace {

// The answer is the download id, given while the transfer may still be running. Errors found
// before the task starts are answered here; later ones arrive as a download-error event.
Answer invoke_download_region(CommandContext& c) {
  return commands::answer_result(download_region(c.app, c.args.text("regionId"),
                                                 c.args.text("dataType"), c.args.text("url"),
                                                 c.args.text("expectedChecksum")));
}

// No table of running downloads is kept, so there is nothing to stop or report.
Answer invoke_cancel_download(CommandContext& c) {
  log::get("downloads")->info("Cancelling download: {}", log::printable(c.args.text("downloadId")));
  return commands::answer_null();
}

Answer get_download_progress(CommandContext&) { return commands::answer_null(); }

// A digest that differs is answered as false, while a missing file is an error. An empty
// expectedChecksum also gives false, whereas for download_region it means that no digest is
// compared.
Answer verify_checksum(CommandContext& c) {
  return commands::answer_result(verify_region_checksum(
      c.app, c.args.text("regionId"), c.args.text("dataType"), c.args.text("expectedChecksum")));
}

// Deleting a region that is not there succeeds, so the command can be repeated; an unknown data
// type is an error.
Answer delete_region_body(CommandContext& c) {
  return commands::answer_status(
      delete_region(c.app, c.args.text("regionId"), c.args.text("dataType")));
}

// Unlike a download, the extraction runs inside this call, so the answer comes only once unpacking
// has ended.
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

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  // Argument lists named once, so that each command's row reads on one line.
  const std::vector<commands::FieldSpec> download{text("regionId"), text("dataType"), text("url"),
                                                  text("expectedChecksum")};
  const std::vector<commands::FieldSpec> region{text("regionId"), text("dataType")};
  const std::vector<commands::FieldSpec> checksum{text("regionId"), text("dataType"),
                                                  text("expectedChecksum")};
  const std::vector<commands::FieldSpec> archive{text("archivePath"), text("destPath")};
  // Static because the returned span views these elements and must stay valid after the call; the
  // rows are built once, on the first call.
  static const std::vector<commands::CommandDef> rows = {
      {"download_region", download, kTask, kNoState, invoke_download_region},
      {"cancel_download", {text("downloadId")}, kTask, kNoState, invoke_cancel_download},
      {"get_download_progress", {text("downloadId")}, kTask, kNoState, get_download_progress},
      {"delete_region", region, kTask, kNoState, delete_region_body},
      {"verify_region_checksum", checksum, kTask, kNoState, verify_checksum},
      {"extract_archive", archive, kTask, kNoState, invoke_extract_archive},
      {"get_available_downloads", {}, kTask, kNoState, available_downloads},
  };
  return rows;
}

}  // namespace vorda::downloads
