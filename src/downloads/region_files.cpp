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
  logger()->info("Deleting region '{}' type '{}'", log::printable(region_id),
                 log::printable(data_type));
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
                            const fs::path& data_root, archives::Caps caps) {
  archives::Policy policy{
      .container = archives::Container::tar,
      .caps = caps,
      .keep_symlinks = true,
      .keep_hard_links = true,
      .unwanted = archives::Unwanted::skip,
      // A second name for a database file would let any writer of data files truncate it.
      .reserved =
          [&](const fs::path& place) { return paths::names_reserved_file(data_root, place); },
      .on_skip = [](const std::string& why) { logger()->warn("Skipping archive entry: {}", why); },
  };
  auto failure = archives::extract(archive_path, dest, policy);
  if (!failure) return {};
  // The answer names the step that failed, in the order of archives::Step.
  static constexpr std::string_view kFailedStep[] = {
      "Failed to open archive", "Failed to create dest directory", "Failed to extract archive"};
  static_assert(static_cast<int>(archives::Step::unpack) == 2);
  return err(fmt::format("{}: {}", kFailedStep[static_cast<int>(failure->step)], failure->text));
}

Status extract_archive(shell::App& app, std::string_view archive_path, std::string_view dest_path) {
  logger()->info("Extracting {} to {}", log::printable(archive_path), log::printable(dest_path));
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
