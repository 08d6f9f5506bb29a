#include "downloads/region_files.h"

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
#include "support/beneath.h"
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

}  // namespace

Result<std::string> region_type_folder(std::string_view data_type) {
  for (const auto& entry : kTypeFolders)
    if (entry.type == data_type) return std::string(entry.folder);
  return err(fmt::format("Invalid data type: {}", data_type));
}

namespace {

Error checksum_read_error(int error_number) {
  return err(fmt::format("Failed to read file for checksum: {}", files::errno_text(error_number)));
}

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) {
  // Non-blocking, so that opening a FIFO answers at once; only a regular file is then read.
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return checksum_read_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return checksum_read_error(errno);
  if (S_ISDIR(info.st_mode)) return checksum_read_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return err("Failed to read file for checksum: not a regular file");
  return sha256_fd_hex(fd.get());
}

Result<std::string> sha256_fd_hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return checksum_read_error(errno);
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
  logger()->info("Deleting region '{}' type '{}'", log::printable(region_id),
                 log::printable(data_type));
  auto folder = type_folder(app, data_type);
  if (!folder) return std::move(folder).take_error();
  if (paths::leaves_root_lexically(region_id) || names_only_the_folder(region_id) ||
      region_id.find('\0') != std::string_view::npos)
    return {};
  auto spelled = paths::beneath_spelling(region_id);
  if (!spelled) return {};
  // The type folder as it is now (a link the user made included); below it the kernel follows
  // only links that stay inside it, and the region entry itself is removed as what it is.
  files::UniqueFd folder_fd(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return {};
  auto at = beneath::place(folder_fd.get(), *spelled, {});
  struct stat info {};
  if (!at || !at->stat(info, false)) return {};
  if (S_ISDIR(info.st_mode)) {
    if (!beneath::remove_tree(*at))
      return err(fmt::format("Failed to delete directory: {}", files::errno_text(errno)));
    return {};
  }
  if (!at->remove(0))
    return err(fmt::format("Failed to delete file: {}", files::errno_text(errno)));
  return {};
}

Status extract_tar_blocking(const fs::path& archive_path, const fs::path& dest,
                            const fs::path& data_root, archives::Caps caps) {
  // Opened before the destination is touched.
  auto archive = files::open_fd(archive_path, O_RDONLY);
  if (!archive) return err(fmt::format("Failed to open archive: {}", archive.error()));
  auto root_fd = paths::open_root(data_root);
  auto dest_fd = paths::make_data_folder(data_root, dest.string());
  if (!root_fd || !dest_fd) {
    std::string why = dest_fd ? files::errno_text(errno) : dest_fd.text;
    return err(fmt::format("Failed to create dest directory: {}", why));
  }
  archives::Policy policy{
      .container = archives::Container::tar,
      .caps = caps,
      .keep_symlinks = true,
      .keep_hard_links = true,
      .unwanted = archives::Unwanted::skip,
      // A second name for a database file would let any writer of data files truncate it.
      .reserved = paths::reserved_at_top(root_fd.get()),
      .on_skip = [](const std::string& why) { logger()->warn("Skipping archive entry: {}", why); },
  };
  auto failure = archives::extract(archive->get(), dest_fd.fd.get(), policy);
  if (!failure) return {};
  return err(fmt::format("Failed to extract archive: {}", failure->text));
}

Status extract_archive(shell::App& app, std::string_view archive_path, std::string_view dest_path) {
  logger()->info("Extracting {} to {}", log::printable(archive_path), log::printable(dest_path));
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  // Both paths come from the interface: relative to the data root, or absolute and inside it.
  auto archive = paths::resolve_inside_root(*root, archive_path, paths::Access::read);
  if (!archive) return err(fmt::format("Failed to open archive: {}", archive.error()));
  // The command already runs on the blocking pool, so the extraction runs right here.
  Status result;
  try {
    result = extract_tar_blocking(*archive, fs::path(dest_path), *root, app.settings().unpack_caps);
  } catch (const std::exception& e) {
    return err(fmt::format("Extraction task failed: {}", e.what()));
  }
  if (!result) return result;
  logger()->info("Extraction complete");
  return {};
}

}  // namespace vorda::downloads
