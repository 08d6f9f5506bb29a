/*
 * Resolves a zip path and a destination, walks the zip's entries in order and puts the first
 * regular file named like a database in the destination's place. unzip_first_db does the path work
 * and opens the zip, unzip_db_blocking picks the entry, and extract_to writes it. The reader works
 * as a cursor: extract_to copies the entry that next() returned last, so nothing may advance the
 * reader between the choice and the copy. Failures travel up as texts that already name the failed
 * step.
 */
#include "downloads/unzip_db.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <string_view>

#include "data_dir/data_root.h"
#include "downloads/data_files.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"
#include "support/staging.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

namespace {

Status extract_to(archives::Reader& reader, const beneath::Place& destination) {
  if (destination.folder_only)
    return err(fmt::format("Failed to finalize db: {}", files::errno_text(EISDIR)));
  staging::sweep(destination.folder.get(), staging::Depth::folder_only);
  files::ReplaceOptions options{.durability = files::Durability::none,
                                .temp_base = temp_db_path(destination.name).string()};
  // The answer is the failed step, or nothing on success, so a set value means failure here, the
  // reverse of the Result checks around it.
  auto failure = files::replace_file_at(destination.folder.get(), destination.name, options,
                                        [&](int fd) -> Status {
                                          // Only whether the copy succeeded matters to the
                                          // replacement; the length it reports is dropped.
                                          auto length = reader.copy_data(fd);
                                          if (!length) return std::move(length).take_error();
                                          return {};
                                        });
  if (!failure) return {};
  // The answer names the step that failed, in the order of files::ReplaceStep.
  static constexpr std::string_view kFailedStep[] = {"Failed to create temp db file",
                                                     "Failed to extract", "Failed to finalize db"};
  // The step's numeric value is the index into the table above, so rename has to be 2, the last of
  // the three texts. A step put in before rename stops the build here; one put in after it needs a
  // fourth text.
  static_assert(static_cast<int>(files::ReplaceStep::rename) == 2);
  return err(fmt::format("{}: {}", kFailedStep[static_cast<int>(failure->step)], failure->text));
}

}  // namespace

fs::path temp_db_path(const fs::path& destination) {
  fs::path temp = destination;
  // Only the last extension is replaced, and a name without one gains it: "a.b.db" gives
  // "a.b.db.part" and "addr" gives "addr.db.part".
  temp.replace_extension("db.part");
  return temp;
}

Status unzip_db_blocking(const beneath::Place& destination, int zip_fd, archives::Caps caps) {
  archives::Policy policy{
      .container = archives::Container::zip,
      .caps = caps,
      .unwanted = archives::Unwanted::skip,
      .on_skip =
          [](const std::string& why) { log::get()->warn("Skipping archive entry: {}", why); },
  };
  auto reader = archives::Reader::open(zip_fd, std::move(policy));
  if (!reader) return err(fmt::format("Failed to read zip: {}", reader.error()));
  for (bool first = true;; first = false) {
    auto entry = reader->next();
    // Until one entry is read the archive itself is in question.
    if (!entry)
      return err(fmt::format("{}: {}", first ? "Failed to read zip" : "Failed to read zip entry",
                             entry.error()));
    // An empty value marks the end of the archive, so an archive without entries also ends in the
    // "no .db entry" answer below.
    if (!*entry) break;
    // Tested before the name, so an encrypted entry of whatever name ahead of the database ends
    // the unpacking, while one behind it is not reached.
    if ((*entry)->encrypted)
      return err(fmt::format("Failed to read zip entry: {} is encrypted",
                             log::debug_quoted((*entry)->name)));
    // The match is case-sensitive and looks at the end of the entry's name: "data/x.db" is taken,
    // "X.DB" is not. The entry's name has no say in where the file goes; that comes from the
    // destination alone.
    if ((*entry)->kind == archives::Kind::file && (*entry)->name.ends_with(".db"))
      return extract_to(*reader, destination);
  }
  return err("no .db entry found in zip");
}

Result<std::string> unzip_first_db(shell::App& app, const std::string& zip_relative_path,
                                   const std::string& dest_relative_path) {
  auto zip_path = data_file_path(app, zip_relative_path, paths::Access::read);
  if (!zip_path) return std::move(zip_path).take_error();
  auto destination =
      data_file_place(app, dest_relative_path, paths::Access::write, paths::Folders::make);
  // An error number of 0 marks a failure with no system error behind it; its text goes out without
  // a prefix.
  if (!destination && destination.error == 0) return err(std::move(destination.text));
  // The data root itself: a folder where the database would go.
  if (!destination && destination.error == EISDIR)
    return err(fmt::format("Failed to finalize db: {}", destination.text));
  if (!destination) return err(fmt::format("Failed to create directory: {}", destination.text));
  std::string destination_text = destination.path.string();
  auto root = data_dir::data_root_or_initializing(app);
  if (!root) return std::move(root).take_error();
  // Non-blocking, so that a FIFO in its place fails the reading instead of holding the task.
  auto zip = paths::open_data_file(*root, -1, zip_relative_path, O_NONBLOCK);
  if (!zip) return err(fmt::format("Failed to open zip: {}", zip.error()));

  // The command already runs on the blocking pool, so the unpacking runs right here.
  Status unpacked;
  // Failures reported as a Status go past this block to the check below it; the catch turns thrown
  // ones, such as a failed allocation, into an error answer too.
  try {
    unpacked = unzip_db_blocking(*destination.place, zip->get(), app.settings().unpack_caps);
  } catch (const std::exception& e) {
    return err(fmt::format("Unzip task failed: {}", e.what()));
  }
  if (!unpacked) return std::move(unpacked).take_error();
  log::get()->info("Unzipped {} -> {}", log::debug_quoted(zip_relative_path),
                   log::debug_quoted(destination_text));
  return destination_text;
}

}  // namespace vorda::downloads
