/*
 * Works out where a per-user installation lives. The parent of `folders.local_data` serves as the
 * data home: a local_data of /home/u/.local/share/app puts the root at
 * /home/u/.local/share/vorda-doro, with the desktop entry and icon theme beside it.
 */
#include "shell/updater/install_layout.h"

#include "support/identity.h"
#include "support/xdg.h"

namespace vorda::updater {
InstallLayout layout_for(const shell::Folders& folders) {
  auto data_home = folders.local_data.parent_path();
  const auto home_path = xdg::home_folder("/tmp");
  InstallLayout layout;
  layout.root = data_home / "vorda-doro";
  layout.launcher = home_path / ".local" / "bin" / InstallLayout::kProgramName;
  layout.desktop_entry =
      data_home / "applications" / (std::string(identity::kIdentifier) + ".desktop");
  layout.icon_theme = data_home / "icons" / "hicolor";
  layout.product_name = identity::kProductName;
  return layout;
}

}  // namespace vorda::updater
