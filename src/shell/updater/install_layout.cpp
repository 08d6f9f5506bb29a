#include "shell/updater/install_layout.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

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

std::string read_bundle_type(const std::filesystem::path& program_folder) {
  std::ifstream in(program_folder / "bundle-type");
  std::string line;
  if (!in || !std::getline(in, line)) return "none";
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  bool word =
      !line.empty() && line.size() <= 32 && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
  return word ? line : "none";
}

}  // namespace vorda::updater
