#include "downloads/unzip_db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "downloads/data_files.h"
#include "support/files.h"
#include "support/logging.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Result<Archive> open_archive(const fs::path& zip_path) {
  auto fd = files::open_fd(zip_path, O_RDONLY);
  if (!fd) return err(fmt::format("Failed to open zip: {}", fd.error()));
  // libzip reads a 0-byte file as an empty archive; it holds no central directory, so it is
  // not a zip.
  struct stat st;
  if (::fstat(fd->get(), &st) == 0 && st.st_size == 0)
    return err(fmt::format("Failed to read zip: {}", zip_error_text(ZIP_ER_NOZIP)));
  int code = 0;
  zip_t* archive = zip_fdopen(fd->get(), ZIP_RDONLY, &code);
  if (!archive) return err(fmt::format("Failed to read zip: {}", zip_error_text(code)));
  fd->release();  // the archive owns it now
  return Archive(archive);
}

Status copy_entry(zip_file_t* entry, int out, std::uint64_t byte_cap) {
  char buffer[64 * 1024];
  std::uint64_t unpacked = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0) return err(zip_file_strerror(entry));
    if (n == 0) return {};
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > byte_cap) return err(archives::past_byte_cap_text(byte_cap));
    if (auto s = files::write_all(out, {buffer, static_cast<std::size_t>(n)}); !s) return s;
  }
}

Status extract_to(zip_file_t* entry, const fs::path& destination, std::uint64_t byte_cap) {
  files::ReplaceOptions options{.durability = files::Durability::none,
                                .temp_base = temp_db_path(destination)};
  auto failure = files::replace_file(destination, options,
                                     [&](int fd) { return copy_entry(entry, fd, byte_cap); });
  if (!failure) return {};
  // The answer names the step that failed, in the order of files::ReplaceStep.
  static constexpr std::string_view kFailedStep[] = {"Failed to create temp db file",
                                                     "Failed to extract", "Failed to finalize db"};
  static_assert(static_cast<int>(files::ReplaceStep::rename) == 2);
  return err(fmt::format("{}: {}", kFailedStep[static_cast<int>(failure->step)], failure->text));
}

}  // namespace

fs::path temp_db_path(const fs::path& destination) {
  fs::path temp = destination;
  temp.replace_extension("db.part");
  return temp;
}

Status unzip_db_blocking(const fs::path& destination, const fs::path& zip_path,
                         std::uint64_t byte_cap) {
  if (auto s = create_parent_folders(destination); !s) return s;
  auto archive = open_archive(zip_path);
  if (!archive) return std::move(archive).take_error();
  zip_t* za = archive->get();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0));
    if (!entry) return err(fmt::format("Failed to read zip entry: {}", zip_strerror(za)));
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!name || !std::string_view(name).ends_with(".db")) continue;
    return extract_to(entry.get(), destination, byte_cap);
  }
  return err("no .db entry found in zip");
}

Result<std::string> unzip_first_db(shell::App& app, const std::string& zip_relative_path,
                                   const std::string& dest_relative_path) {
  auto zip_path = data_file_path(app, zip_relative_path, paths::Access::read);
  if (!zip_path) return std::move(zip_path).take_error();
  auto destination = data_file_path(app, dest_relative_path, paths::Access::write);
  if (!destination) return std::move(destination).take_error();
  std::string destination_text = destination->string();

  // The command already runs on the blocking pool, so the unpacking runs right here.
  Status unpacked;
  try {
    unpacked = unzip_db_blocking(*destination, *zip_path);
  } catch (const std::exception& e) {
    return err(fmt::format("Unzip task failed: {}", e.what()));
  }
  if (!unpacked) return std::move(unpacked).take_error();
  log::get()->info("Unzipped {} -> {}", log::debug_quoted(zip_relative_path),
                   log::debug_quoted(destination_text));
  return destination_text;
}

}  // namespace vorda::downloads
