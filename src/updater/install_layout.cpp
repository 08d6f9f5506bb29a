/*
 * Works out where an installation lives and reads its state from the file system, with no record
 * kept in memory. The installed version comes from the target of the `current` link, the running
 * ones from the executable links in /proc, and a lock file in the root keeps installs apart.
 */
#include "updater/install_layout.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "shell/desktop_entry.h"
#include "support/ascii.h"
#include "support/identity.h"
#include "support/paths.h"
#include "support/xdg.h"

namespace vorda::updater {
InstallLayout layout_for(const shell::Folders& folders) {
  // The application's data folder has to lie directly below the data home, since its parent is
  // taken as that.
  auto data_home = folders.local_data.parent_path();
  // The /tmp fallback keeps the launcher and manual page paths absolute when HOME is unset or
  // relative.
  const auto home_path = xdg::home_folder("/tmp");
  InstallLayout layout;
  layout.root = data_home / "vorda-doro";
  layout.launcher = home_path / ".local" / "bin" / InstallLayout::kProgramName;
  layout.desktop_entry =
      data_home / "applications" / (std::string(identity::kIdentifier) + ".desktop");
  layout.icon_theme = data_home / "icons" / "hicolor";
  layout.manual_page = home_path / ".local" / InstallLayout::kManualPage;
  layout.autostart_entry =
      shell::autostart_folder() / (std::string(identity::kIdentifier) + ".desktop");
  layout.staging = folders.state / "updates";
  layout.product_name = identity::kProductName;
  return layout;
}

std::string installed_version(const InstallLayout& layout) {
  std::error_code ec;
  // Only the link's own text is read, so the folder it names need not exist: a target of
  // "versions/1.2.0" gives "1.2.0". A missing link, or something that is not a link, sets ec.
  auto target = std::filesystem::read_symlink(layout.current(), ec);
  return ec ? std::string() : target.filename().string();
}

std::set<std::string> running_versions(const InstallLayout& layout) {
  std::set<std::string> running;
  std::error_code ec;
  // Resolved because the paths from /proc are: with a symbolic link in the data home, the
  // unresolved folder would match no program.
  const auto versions = std::filesystem::canonical(layout.versions(), ec);
  if (ec) return running;
  // The kernel names each process's executable with its links resolved; another user's process
  // does not tell, and a program whose folder is gone already says " (deleted)".
  for (const auto& process : files::folder_entries("/proc")) {
    const auto pid = process.filename().string();
    // Only numeric names are processes; this passes over entries such as "self" and "meminfo".
    if (!std::all_of(pid.begin(), pid.end(), ascii::is_digit)) continue;
    auto program = std::filesystem::read_symlink(process / "exe", ec);
    if (ec || program.native().ends_with(" (deleted)")) continue;
    if (paths::place_lexically(versions, program) != paths::Placement::below) continue;
    // The first element below the folder is the version: <versions>/1.2.0/vorda-doro gives
    // "1.2.0". Several processes of one version leave one entry.
    running.insert(program.lexically_relative(versions).begin()->string());
  }
  return running;
}

Result<files::UniqueFd> lock_installation(const InstallLayout& layout) {
  std::error_code ec;
  std::filesystem::create_directories(layout.root, ec);
  if (ec) return err(fmt::format("failed to create {}: {}", layout.root.string(), ec.message()));
  // The lock file lies in the root, so the root is created first. flock belongs to the open file,
  // not the process, so a second open in this same process is refused as well.
  auto fd = files::open_fd(layout.root / ".install.lock", O_RDWR | O_CREAT, 0600);
  if (!fd) return err(fmt::format("failed to lock the installation: {}", fd.error()));
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return err("another update is being installed");
    return err(fmt::format("failed to lock the installation: {}", files::errno_text(errno)));
  }
  return std::move(*fd);
}

}  // namespace vorda::updater
