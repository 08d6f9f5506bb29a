#include "downloads/region_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "data_dir/data_root.h"
#include "support/ascii.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("downloads"); }

struct TypeFolder {
  std::string_view type;
  std::string_view folder;
};
constexpr std::array<TypeFolder, 3> kTypeFolders{{
    {"map", "map-tiles"},
    {"routing", "routing-tiles"},
    {"address", "address-data"},
}};

// A name that holds only "." components (or nothing) names the folder itself.
bool names_only_the_folder(std::string_view name) {
  for (char ch : name)
    if (ch != '.' && ch != '/' && ch != '\\') return false;
  return true;
}

Result<fs::path> type_folder(shell::App& app, std::string_view data_type) {
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  auto folder = region_type_folder(data_type);
  if (!folder) return std::move(folder).take_error();
  return *root / *folder;
}

// An entry path: relative, never climbing above the destination.
bool relative_and_contained(std::string_view name) {
  return !name.empty() && name.front() != '/' && !paths::climbs_above_start(name, "/");
}

// A symbolic link's target: relative and without ".." at all. Judging ".." by the text alone
// would let a link climb through another link of the archive (d -> ".", t -> "d/..").
bool link_stays_inside(std::string_view target) {
  return !target.empty() && target.front() != '/' && !paths::has_parent_component(target, "/");
}

// Why an entry is not unpacked, as the warning words it; nothing when it is.
std::optional<std::string_view> skip_reason(archive_entry* entry, const fs::path& base,
                                            const fs::path& data_root) {
  std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
  const char* hardlink = archive_entry_hardlink(entry);
  const char* symlink = archive_entry_symlink(entry);
  if (!relative_and_contained(name) || (hardlink && !relative_and_contained(hardlink)) ||
      (symlink && !link_stays_inside(symlink)))
    return "outside the destination";
  // A second name for a database file would let any writer of data files truncate it.
  if (paths::names_reserved_file(data_root, base / name) ||
      (hardlink && paths::names_reserved_file(data_root, base / hardlink)))
    return "naming the application's database";
  if (hardlink) {
    // A hard link names what is already on disk: only a regular file, never a node the archive
    // could not have made itself (a FIFO or device entry skipped earlier, or one of the disk's).
    struct stat info {};
    if (::lstat((base / hardlink).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return "that is not a file, folder or link";
    return std::nullopt;
  }
  // FIFOs, sockets and device nodes have no place in a data package; as an ordinary user a device
  // entry would also fail the whole extraction half-way.
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK:
      return std::nullopt;
    default:
      return "that is not a file, folder or link";
  }
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteDisk = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_OK) return err(reader_error(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK)
      return err(reader_error(out));
  }
}

}  // namespace

Result<std::string> region_type_folder(std::string_view data_type) {
  for (const auto& entry : kTypeFolders)
    if (entry.type == data_type) return std::string(entry.folder);
  return err(fmt::format("Invalid data type: {}", data_type));
}

Result<std::string> sha256_file_hex(const fs::path& path) {
  auto fail = [](int e) {
    return err(fmt::format("Failed to read file for checksum: {}", files::errno_text(e)));
  };
  // Non-blocking, so that opening a FIFO answers at once; only a regular file is then read.
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno);
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  if (!S_ISREG(info.st_mode)) return err("Failed to read file for checksum: not a regular file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    auto n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<bool> verify_region_checksum(shell::App& app, std::string_view region_id,
                                    std::string_view data_type, std::string_view expected) {
  auto folder = type_folder(app, data_type);
  if (!folder) return std::move(folder).take_error();
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(region_id)) {
      found = it->path();
      break;
    }
  }
  if (!found) return err("Region file not found");
  // A link may lead elsewhere inside the type folder, never out of it: the digest of any file the
  // process can read would otherwise be one call away.
  auto resolved = paths::resolve_links(*found);
  if (!resolved || !paths::stays_inside(*folder, *resolved))
    return err("Failed to read file for checksum: path is outside the type folder");
  auto digest = sha256_file_hex(*resolved);
  if (!digest) return std::move(digest).take_error();
  return !expected.empty() && *digest == ascii::to_lower(expected);
}

Status delete_region(shell::App& app, std::string_view region_id, std::string_view data_type) {
  logger()->info("Deleting region '{}' type '{}'", region_id, data_type);
  auto folder = type_folder(app, data_type);
  if (!folder) return std::move(folder).take_error();
  if (paths::leaves_root_lexically(region_id) || names_only_the_folder(region_id)) return {};
  auto target = *folder / fs::path(region_id);
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) return {};
  // A link is removed as itself; anything reached through a linked parent is left alone.
  if (!paths::stays_inside(*folder, target.parent_path())) return {};
  if (fs::is_directory(status)) {
    fs::remove_all(target, ec);
    if (ec) return err(fmt::format("Failed to delete directory: {}", ec.message()));
    return {};
  }
  fs::remove(target, ec);
  if (ec) return err(fmt::format("Failed to delete file: {}", ec.message()));
  return {};
}

Status extract_tar_blocking(const fs::path& archive_path, const fs::path& dest,
                            const fs::path& data_root) {
  // Opened before the destination is touched; the reader only learns the format later.
  auto fd = files::open_fd(archive_path, O_RDONLY);
  if (!fd) return err(fmt::format("Failed to open archive: {}", fd.error()));
  ReadArchive in(archive_read_new(), &archive_read_free);

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return err(fmt::format("Failed to create dest directory: {}", ec.message()));
  auto base = fs::canonical(dest, ec);
  if (ec) return err(fmt::format("Failed to create dest directory: {}", ec.message()));

  WriteDisk out(archive_write_disk_new(), &archive_write_free);
  // Without ARCHIVE_EXTRACT_PERM the writer drops setuid, setgid and sticky bits and applies the
  // process umask, so a package cannot leave a world-writable or privileged file behind.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_UNLINK);
  auto fail = [](const std::string& text) {
    return err(fmt::format("Failed to extract archive: {}", text));
  };
  // Only plain tar: no decompression filter is enabled, so a compressed archive is refused.
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), fd->get(), 1 << 16) != ARCHIVE_OK)
    return fail(reader_error(in.get()));
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) return fail(reader_error(in.get()));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (auto reason = skip_reason(entry, base, data_root)) {
      logger()->warn("Skipping archive entry {}: {}", *reason, log::debug_quoted(name));
      continue;  // the reader skips the entry's data at the next header
    }
    archive_entry_set_pathname(entry, (base / name).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry))
      archive_entry_set_hardlink(entry, (base / hardlink).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) return fail(reader_error(out.get()));
    if (archive_entry_size(entry) > 0)
      if (auto s = copy_data(in.get(), out.get()); !s) return fail(s.error());
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) return fail(reader_error(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_OK) return fail(reader_error(out.get()));
  return {};
}

Status extract_archive(shell::App& app, std::string_view archive_path, std::string_view dest_path) {
  logger()->info("Extracting {} to {}", archive_path, dest_path);
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  // Both paths come from the interface: relative to the data root, or absolute and inside it.
  auto archive = paths::resolve_inside_root(*root, archive_path, paths::Access::read);
  if (!archive) return err(fmt::format("Failed to open archive: {}", archive.error()));
  auto dest = paths::resolve_inside_root(*root, dest_path, paths::Access::write);
  if (!dest) return err(fmt::format("Failed to create dest directory: {}", dest.error()));
  // The command already runs on the blocking pool, so the extraction runs right here.
  Status result;
  try {
    result = extract_tar_blocking(*archive, *dest, *root);
  } catch (const std::exception& e) {
    return err(fmt::format("Extraction task failed: {}", e.what()));
  }
  if (!result) return result;
  logger()->info("Extraction complete");
  return {};
}

}  // namespace vorda::downloads
