#include "downloads/unzip_db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "data_dir/data_root.h"
#include "downloads/out_file.h"
#include "support/logging.h"
#include "support/paths.h"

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
  int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(fmt::format("Failed to open zip: {}", os_error_text(errno)));
  // libzip reads a 0-byte file as an empty archive; it holds no central directory, so it is
  // not a zip.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    ::close(fd);
    return err(fmt::format("Failed to read zip: {}", zip_error_text(ZIP_ER_NOZIP)));
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);  // owns fd from here on success
  if (!archive) {
    ::close(fd);
    return err(fmt::format("Failed to read zip: {}", zip_error_text(code)));
  }
  return Archive(archive);
}

Status copy_entry(zip_file_t* entry, OutFile& out) {
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0) return err(zip_file_strerror(entry));
    if (n == 0) return {};
    if (auto s = out.write_all({buffer, static_cast<std::size_t>(n)}); !s) return s;
  }
}

Status extract_to(zip_file_t* entry, const fs::path& destination) {
  const fs::path temp = temp_db_path(destination);
  auto out = OutFile::create(temp);
  if (!out) return err(fmt::format("Failed to create temp db file: {}", out.error()));
  Status copied = copy_entry(entry, *out);
  if (copied) copied = out->close();
  if (!copied) {
    ::unlink(temp.c_str());
    return err(fmt::format("Failed to extract: {}", copied.error()));
  }
  if (std::rename(temp.c_str(), destination.c_str()) != 0) {
    std::string cause = os_error_text(errno);
    ::unlink(temp.c_str());
    return err(fmt::format("Failed to finalize db: {}", cause));
  }
  return {};
}

}  // namespace

fs::path temp_db_path(const fs::path& destination) {
  fs::path temp = destination;
  temp.replace_extension("db.part");
  return temp;
}

Status unzip_db_blocking(const fs::path& destination, const fs::path& zip_path) {
  if (auto parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(fmt::format("Failed to create directory: {}", ec.message()));
  }
  auto archive = open_archive(zip_path);
  if (!archive) return std::move(archive).take_error();
  zip_t* za = archive->get();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0));
    if (!entry) return err(fmt::format("Failed to read zip entry: {}", zip_strerror(za)));
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!name || !std::string_view(name).ends_with(".db")) continue;
    return extract_to(entry.get(), destination);
  }
  return err("no .db entry found in zip");
}

Result<std::string> unzip_first_db(shell::App& app, const std::string& zip_relative_path,
                                   const std::string& dest_relative_path) {
  auto root = data_dir::data_root_or_initializing(app);
  if (!root) return std::move(root).take_error();
  auto zip_path = paths::resolve_data_path(*root, zip_relative_path);
  if (!zip_path) return std::move(zip_path).take_error();
  auto destination = paths::resolve_data_path(*root, dest_relative_path);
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
