/*
 * Turns relative data paths into places under the data root, and writes, removes or measures what
 * is there. Writing and removal start from data_file_place, whose answer holds either a place to
 * act on or an error with its text; prepare_data_file and remove_placed_file turn a failed one
 * into the message the caller sees. The root is looked up again on each call, so no state is kept
 * here between calls.
 */
#include "downloads/data_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

paths::DataPlace data_file_place(shell::App& app, std::string_view relative_path,
                                 paths::Access access, paths::Folders folders) {
  auto root = data_dir::data_root_or_initializing(app);
  // Only the text is filled in: the root's error is a finished message with no errno behind it,
  // which the callers below tell by an error of 0.
  if (!root) return paths::DataPlace{.text = root.error()};
  return paths::place_data_file(*root, relative_path, access, folders);
}

Result<paths::DataPlace> prepare_data_file(shell::App& app, std::string_view relative_path) {
  auto target = data_file_place(app, relative_path, paths::Access::write, paths::Folders::make);
  if (target) return target;
  // An error of 0 marks a refusal whose text is passed on unchanged; other values are errno codes,
  // whose text gets a prefix naming the failed step.
  if (target.error == 0) return err(std::move(target.text));
  // The root itself is a folder where the file would go.
  if (target.error == EISDIR) return err(fmt::format("Failed to create file: {}", target.text));
  return err(fmt::format("Failed to create directory: {}", target.text));
}

Status remove_placed_file(const paths::DataPlace& target, std::string_view failed) {
  if (!target) {
    if (target.error == 0) return err(target.text);
    // With a parent folder missing, or a plain file standing where a parent should be, the file
    // cannot exist, so the removal has nothing left to do.
    if (target.error == ENOENT || target.error == ENOTDIR) return {};
    return err(fmt::format("{}: {}", failed, target.text));
  }
  struct stat st;
  if (!target.place->stat(st, true)) return {};
  // unlink, not remove: a folder at the path must stay and be reported.
  if (!target.place->remove(0)) return err(fmt::format("{}: {}", failed, files::errno_text(errno)));
  return {};
}

bool file_exists(shell::App& app, std::string_view relative_path) {
  // Reads the cell directly, since an unset root is simply a "no" here and needs no error text.
  const fs::path* root = app.data_root_cell().get();
  if (!root) return false;
  auto path = paths::resolve_data_path(*root, relative_path);
  if (!path) return false;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return false;
  // A file that write_data_file made from empty data has size 0 and so counts as not existing.
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

Status write_data_file(shell::App& app, std::string_view relative_path,
                       const std::vector<std::uint8_t>& data) {
  auto target = prepare_data_file(app, relative_path);
  if (!target) return std::move(target).take_error();
  // O_TRUNC empties an existing file at once, so a write that fails later leaves it empty or
  // partly written, not with its old content.
  files::UniqueFd file = target->place->open(O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return err(fmt::format("Failed to create file: {}", files::errno_text(errno)));
  auto bytes = std::span(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto s = files::write_all(file.get(), bytes); !s)
    return err(fmt::format("Write error: {}", s.error()));
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that error.
  if (auto s = file.close(); !s) return err(fmt::format("Flush error: {}", s.error()));
  return {};
}

Status delete_data_file(shell::App& app, std::string_view relative_path) {
  // Removing a link removes the link itself, never what it names: no writer's rule needed.
  return remove_placed_file(
      data_file_place(app, relative_path, paths::Access::read, paths::Folders::existing),
      "Failed to delete file");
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
  // A failed walk is not passed on as an error; the count just keeps its initial 0.
  if (auto size = folder_size::dir_size(*root)) usage.vorda_data_bytes = *size;
  return usage;
}

}  // namespace vorda::downloads
