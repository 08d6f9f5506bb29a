/*
 * Takes an installation apart from the outside in, after taking the installation lock. Each
 * deletion of a file or tree goes through one Removal, which appends to the caller's Uninstalled
 * and remembers the first failure, so a failed step does not stop the later ones. Links and
 * entries are removed only if they lead to this layout's program.
 */
#include "updater/tarball_uninstall.h"

#include <fmt/format.h>

#include "shell/desktop_entry.h"
#include "support/files.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::updater {
namespace fs = std::filesystem;
namespace {

auto logger() { return log::get("updater"); }

// Removes paths and keeps what went and the first failure.
class Removal {
 public:
  // Holds a reference, so the Uninstalled must outlive this object.
  explicit Removal(Uninstalled& done) : done_(done) {}

  // A file or link, or with `whole` a folder and all it holds.
  void remove(const fs::path& path, bool whole = false) {
    std::error_code ec;
    const bool gone = whole ? fs::remove_all(path, ec) > 0 : fs::remove(path, ec);
    // Tested before `gone`, since remove_all answers the largest count on an error, which would
    // read as removed. A path that was not there is no error and is not listed.
    if (ec) {
      logger()->warn("Failed to remove {}: {}", log::printable(path.string()), ec.message());
      if (failure_.empty())
        failure_ = fmt::format("failed to remove {}: {}", path.string(), ec.message());
    } else if (gone) {
      done_.removed.push_back(path);
    }
  }

  // A folder only when nothing is left in it.
  static void remove_if_empty(const fs::path& folder) {
    // is_empty answers false on an error, so a missing or unreadable folder is left alone.
    std::error_code ec;
    if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
  }

  const std::string& failure() const { return failure_; }

 private:
  Uninstalled& done_;
  std::string failure_;
};

// Compares the link's stored text without resolving it, so a link whose target no longer exists
// still matches.
bool links_to(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target;
}

bool starts(const fs::path& entry, const fs::path& program) {
  auto text = files::read_file(entry);
  return text && shell::entry_starts_program(*text, program);
}

// Every size of the identifier's icon in the theme, and the size folders that only it filled.
void remove_theme_icons(const fs::path& theme, Removal& removal) {
  if (!theme.is_absolute()) return;
  const std::string id = identity::kIdentifier;
  for (const auto& size : files::folder_entries(theme)) {
    std::error_code ec;
    const auto icon = size / "apps" / (id + ".png");
    // symlink_status does not follow links, so a dangling icon link counts as present too.
    if (fs::exists(fs::symlink_status(icon, ec))) removal.remove(icon);
    // The inner folder goes first, or the size folder would never be empty.
    Removal::remove_if_empty(size / "apps");
    Removal::remove_if_empty(size);
  }
}

}  // namespace

Result<Uninstalled> uninstall_tarball(const InstallLayout& layout) {
  std::error_code ec;
  // The version is read before anything is removed, because the removal takes `current` away with
  // the root. An empty version with a versions folder still present goes on, which clears an
  // installation that has no current version.
  Uninstalled done{installed_version(layout), {}};
  if (done.version.empty() && !fs::exists(layout.versions(), ec))
    return err(
        fmt::format("no installation of {} in {}", layout.product_name, layout.root.string()));
  auto lock = lock_installation(layout);
  if (!lock) return err(lock.error());

  Removal removal(done);
  const auto program = layout.current_program();
  if (links_to(layout.launcher, program)) removal.remove(layout.launcher);
  for (const auto& entry : {layout.desktop_entry, layout.autostart_entry})
    if (!entry.empty() && starts(entry, program)) removal.remove(entry);
  remove_theme_icons(layout.icon_theme, removal);
  if (!layout.manual_page.empty()) removal.remove(layout.manual_page);
  if (!layout.staging.empty()) removal.remove(layout.staging, true);
  removal.remove(layout.root, true);
  if (!removal.failure().empty()) return err(removal.failure());
  logger()->info("Uninstalled version {}", log::printable(done.version));
  return done;
}

}  // namespace vorda::updater
