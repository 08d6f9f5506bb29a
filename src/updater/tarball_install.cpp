#include "updater/tarball_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "shell/desktop_entry.h"
#include "support/archives.h"
#include "support/ascii.h"
#include "support/files.h"
#include "support/identity.h"
#include "support/logging.h"
#include "support/paths.h"

namespace vorda::updater {
namespace fs = std::filesystem;
namespace {

auto logger() { return log::get("updater"); }

Status check_unpacked(const fs::path& folder, const std::string& version) {
  auto named = files::read_file(folder / "VERSION");
  if (!named) return err("the update package has no VERSION file");
  if (ascii::trim(*named) != version)
    return err(fmt::format("the update package holds version {} but was signed for version {}",
                           log::debug_quoted(ascii::trim(*named)), version));
  struct stat info {};
  auto program = folder / InstallLayout::kProgramName;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
    return err(
        fmt::format("the update package holds no program `{}`", InstallLayout::kProgramName));
  return {};
}

// A link put in place by a rename, so a reader sees the old target or the new one.
Status replace_link(const fs::path& link, const fs::path& target) {
  auto temp = link;
  temp += fmt::format(".tmp-{}", ::getpid());
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) return err(files::errno_text(errno));
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(files::errno_text(e));
  }
  return {};
}

// The launcher and the desktop entry name `current`, so they stay right across updates. A file
// of the user's own at the launcher's place is left alone.
void point_entries_at_current(const InstallLayout& layout) {
  std::error_code ec;
  fs::create_directories(layout.launcher.parent_path(), ec);
  struct stat info {};
  bool ours = ::lstat(layout.launcher.c_str(), &info) != 0 || S_ISLNK(info.st_mode);
  if (!ours)
    logger()->warn("Leaving {} alone: it is not a link", log::printable(layout.launcher.string()));
  else if (auto s = replace_link(layout.launcher, layout.current_program()); !s)
    logger()->warn("Failed to link {}: {}", log::printable(layout.launcher.string()),
                   log::printable(s.error()));

  fs::create_directories(layout.desktop_entry.parent_path(), ec);
  const auto entry = shell::application_entry_text(
      layout.product_name, shell::desktop_exec({{layout.current_program().string(), true}}),
      {shell::try_exec_key(layout.current_program())});
  if (auto failure = files::replace_file(layout.desktop_entry, entry, {}))
    logger()->warn("Failed to write {}: {}", log::printable(layout.desktop_entry.string()),
                   log::printable(failure->text));
}

// A file of the version copied to where the desktop looks for it, replacing the one an earlier
// version put there.
void copy_out(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  auto bytes = files::read_file(source);
  std::string failure = bytes ? std::string() : bytes.error();
  if (bytes)
    if (auto replaced = files::replace_file(target, *bytes, {})) failure = replaced->text;
  if (!failure.empty())
    logger()->warn("Failed to write {}: {}", log::printable(target.string()),
                   log::printable(failure));
}

// The entry names its icon by the identifier: the version's icon sizes go into the user's icon
// theme. Its manual page goes where man finds it for the launcher.
void put_desktop_files(const InstallLayout& layout) {
  std::error_code ec;
  if (layout.icon_theme.is_absolute()) {
    const std::string name = std::string(identity::kIdentifier) + ".png";
    for (const auto& size : files::folder_entries(layout.current_icons())) {
      const auto icon = size / "apps" / name;
      if (fs::is_regular_file(icon, ec))
        copy_out(icon, layout.icon_theme / size.filename() / "apps" / name);
    }
  }
  if (layout.manual_page.is_absolute() && fs::is_regular_file(layout.current_manual_page(), ec))
    copy_out(layout.current_manual_page(), layout.manual_page);
}

// Keeps the new version, the one it replaced and those that run; folders of older versions and
// leftovers of interrupted installs go.
void remove_old_versions(const InstallLayout& layout, const std::set<std::string>& kept) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
    auto name = entry.path().filename().string();
    if (kept.count(name)) continue;
    std::error_code remove_ec;
    fs::remove_all(entry.path(), remove_ec);
    if (remove_ec)
      logger()->warn("Failed to remove {}: {}", log::printable(entry.path().string()),
                     remove_ec.message());
  }
}

// Removes its folder when it goes, unless released.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderGuard() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void release() { folder_.clear(); }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path folder_;
};

}  // namespace

Status unpack_package(const fs::path& package, const fs::path& dest, archives::Caps caps) {
  // Signed, so nothing in it should need skipping: anything the policy does not keep (links
  // included) means the package is not what the release should be.
  archives::Policy policy{
      .container = archives::Container::gzip_tar,
      .caps = caps,
      .unwanted = archives::Unwanted::refuse,
  };
  auto failure = archives::extract(package, dest, policy);
  if (!failure) return {};
  if (failure->step == archives::Step::open)
    return err(fmt::format("failed to open the update package: {}", failure->text));
  return err(fmt::format("failed to unpack the update package: {}", failure->text));
}

Status install_tarball(const InstallLayout& layout, const fs::path& package,
                       const std::string& version, archives::Caps caps) {
  std::error_code ec;
  fs::create_directories(layout.versions(), ec);
  if (ec)
    return err(fmt::format("failed to create {}: {}", layout.versions().string(), ec.message()));
  std::string previous = installed_version(layout);
  if (previous == version) return err(fmt::format("version {} is already installed", version));
  // A program running from a folder finds its engine host and resources beside it: the folder
  // stays, however many installs come before that program ends.
  auto running = running_versions(layout);
  if (running.count(version))
    return err(
        fmt::format("version {} is running from its folder: end it before installing it", version));

  std::string incoming_template = (layout.versions() / ".incoming-XXXXXX").string();
  if (!::mkdtemp(incoming_template.data()))
    return err(
        fmt::format("failed to create a folder for the update: {}", files::errno_text(errno)));
  fs::path incoming = incoming_template;
  FolderGuard incoming_guard(incoming);
  if (auto s = unpack_package(package, incoming, caps); !s) return s;
  if (auto s = check_unpacked(incoming, version); !s) return s;

  auto folder = layout.version_folder(version);
  fs::remove_all(folder, ec);  // a version not running, left by an earlier attempt
  if (::rename(incoming.c_str(), folder.c_str()) != 0)
    return err(fmt::format("failed to place the update: {}", files::errno_text(errno)));
  incoming_guard.release();
  FolderGuard folder_guard(folder);

  // The switch: from here on the new version is the one that starts.
  if (auto s = replace_link(layout.current(), fs::path("versions") / version); !s)
    return err(fmt::format("failed to switch to version {}: {}", version, s.error()));
  folder_guard.release();
  logger()->info("Installed version {} (previous: {})", log::printable(version),
                 previous.empty() ? "none" : log::printable(previous));

  running.insert({version, previous});
  remove_old_versions(layout, running);
  point_entries_at_current(layout);
  put_desktop_files(layout);
  return {};
}

}  // namespace vorda::updater
