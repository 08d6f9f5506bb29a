#pragma once
// Where an installed tarball lives: each version in a folder of its own, `current` a link to
// the one that runs, and the user's launcher and desktop entry pointing at `current`. All of it
// is outside the folders that pages may reach.

#include <filesystem>
#include <set>
#include <string>

#include "shell/folders.h"
#include "support/files.h"
#include "support/result.h"

namespace vorda::updater {

struct InstallLayout {
  std::filesystem::path root;           // $XDG_DATA_HOME/vorda-doro
  std::filesystem::path launcher;       // ~/.local/bin/vorda-doro
  std::filesystem::path desktop_entry;  // $XDG_DATA_HOME/applications/<id>.desktop
  std::filesystem::path icon_theme;     // $XDG_DATA_HOME/icons/hicolor, where the entry's icon is
  // ~/.local/share/man/man1/vorda-doro.1.gz: man finds it beside the launcher's folder on PATH.
  std::filesystem::path manual_page;
  // Written by the program, not the installer: $XDG_CONFIG_HOME/autostart/<id>.desktop.
  std::filesystem::path autostart_entry;
  std::filesystem::path staging;  // $XDG_STATE_HOME/<id>/updates, where downloads wait
  std::string product_name;

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path version_folder(const std::string& version) const {
    return versions() / version;
  }
  std::filesystem::path current_program() const { return current() / kProgramName; }
  // The icon theme's sizes that a version carries: <size>/apps/<id>.png below it.
  std::filesystem::path current_icons() const { return current() / kIconFolder; }

  // The manual page a version carries.
  std::filesystem::path current_manual_page() const { return current() / kManualPage; }

  static constexpr const char* kProgramName = "vorda-doro";
  static constexpr const char* kIconFolder = "share/icons/hicolor";
  static constexpr const char* kManualPage = "share/man/man1/vorda-doro.1.gz";
};

// Beside the application's data folder ($XDG_DATA_HOME/<id>); the launcher below HOME.
InstallLayout layout_for(const shell::Folders& folders);

// The name of the version folder that `current` names: the installed version, which may be newer
// than the running one when an update waits for the next start. "" when nothing is installed.
std::string installed_version(const InstallLayout& layout);

// The names of the version folders that programs of this user run from now (their executable
// lies below `versions`): such a folder must stay until its program ends, which may be long
// after `current` names another.
std::set<std::string> running_versions(const InstallLayout& layout);

// Held while an update installs, so that installs from this process and from other instances of
// the program run one at a time, each deciding on the `current` that the one before left. Taken
// without waiting: while another install holds it, the answer is an error. Released when the
// descriptor closes.
Result<files::UniqueFd> lock_installation(const InstallLayout& layout);

}  // namespace vorda::updater
