#include "downloads/data_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "data_dir/data_root.h"
#include "support/files.h"
#include "support/folder_size.h"
#include "support/paths.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

Result<fs::path> data_file_path(shell::App& app, std::string_view relative_path,
                                paths::Access access) {
  auto root = data_dir::data_root_or_initializing(app);
  if (!root) return std::move(root).take_error();
  return paths::resolve_data_path(*root, relative_path, access);
}

Status create_parent_folders(const fs::path& path) {
  auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(fmt::format("Failed to create directory: {}", ec.message()));
  return {};
}

Result<fs::path> prepare_data_file(shell::App& app, std::string_view relative_path) {
  auto path = data_file_path(app, relative_path, paths::Access::write);
  if (!path) return path;
  if (auto s = create_parent_folders(*path); !s) return std::move(s).take_error();
  return path;
}

bool file_exists(shell::App& app, std::string_view relative_path) {
  const fs::path* root = app.data_root_cell().get();
  if (!root) return false;
  auto path = paths::resolve_data_path(*root, relative_path);
  if (!path) return false;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

Status write_data_file(shell::App& app, std::string_view relative_path,
                       const std::vector<std::uint8_t>& data) {
  auto path = prepare_data_file(app, relative_path);
  if (!path) return std::move(path).take_error();
  auto file = files::open_fd(*path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (!file) return err(fmt::format("Failed to create file: {}", file.error()));
  auto bytes = std::span(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto s = files::write_all(file->get(), bytes); !s)
    return err(fmt::format("Write error: {}", s.error()));
  if (auto s = file->close(); !s) return err(fmt::format("Flush error: {}", s.error()));
  return {};
}

Status delete_data_file(shell::App& app, std::string_view relative_path) {
  // Removing a link removes the link itself, never what it names: no writer's rule needed.
  auto path = data_file_path(app, relative_path, paths::Access::read);
  if (!path) return std::move(path).take_error();
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return {};
  // unlink, not remove: a folder at the path must stay and be reported.
  if (::unlink(path->c_str()) != 0)
    return err(fmt::format("Failed to delete file: {}", files::errno_text(errno)));
  return {};
}

json::OrderedJson to_json(const DiskUsage& usage) {
  json::OrderedJson j = json::OrderedJson::object();
  j["total_bytes"] = usage.total_bytes;
  j["used_bytes"] = usage.used_bytes;
  j["available_bytes"] = usage.available_bytes;
  j["vorda_data_bytes"] = usage.vorda_data_bytes;
  return j;
}

Result<DiskUsage> get_disk_usage(shell::App& app) {
  auto root = data_dir::data_root(app);
  if (!root) return std::move(root).take_error();
  DiskUsage usage;
  if (auto size = folder_size::dir_size(*root)) usage.vorda_data_bytes = *size;
  return usage;
}

}  // namespace vorda::downloads
