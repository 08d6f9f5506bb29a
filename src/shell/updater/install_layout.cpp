#include "shell/updater/install_layout.h"

#include <cstdlib>

#include "support/identity.h"

namespace vorda::updater {
InstallLayout layout_for(const shell::Folders& folders) {
  auto data_home = folders.local_data.parent_path();
  const char* home = std::getenv("HOME");
  std::filesystem::path home_path = home && *home == '/' ? home : "/tmp";
  InstallLayout layout;
  layout.root = data_home / "vorda-doro";
  layout.launcher = home_path / ".local" / "bin" / InstallLayout::kProgramName;
  layout.desktop_entry =
      data_home / "applications" / (std::string(identity::kIdentifier) + ".desktop");
  layout.product_name = identity::kProductName;
  return layout;
}

}  // namespace vorda::updater
