/*
 * Derives the per-user folders by joining the identifier to each XDG base, and reads how the
 * program was packaged from a small file in the folder it is given.
 */
#include "shell/folders.h"

#include <algorithm>
#include <fstream>

#include "shell/process_control.h"
#include "support/ascii.h"
#include "support/identity.h"
#include "support/xdg.h"

namespace vorda::shell {

Folders folders_from_environment() {
  // Without a home the folders still have to be somewhere absolute.
  const std::filesystem::path no_home = "/tmp";
  Folders f;
  f.config = xdg::base(xdg::Base::Config, no_home) / identity::kIdentifier;
  f.local_data = xdg::base(xdg::Base::Data, no_home) / identity::kIdentifier;
  f.cache = xdg::base(xdg::Base::Cache, no_home) / identity::kIdentifier;
  f.state = xdg::base(xdg::Base::State, no_home) / identity::kIdentifier;
  // Built from the state folder, so that one must be set first.
  f.log = f.state / "logs";
  return f;
}

std::filesystem::path program_folder() { return running_program().parent_path(); }

std::optional<std::string> read_bundle_type(const std::filesystem::path& program_folder) {
  std::ifstream in(program_folder / "bundle-type");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  line = std::string(ascii::trim(line));
  // Checked after trimming: "deb" passes, while "Deb", "two words", a blank line or 33 letters
  // count as no type at all.
  bool word =
      !line.empty() && line.size() <= 32 && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
  if (!word) return std::nullopt;
  return line;
}

}  // namespace vorda::shell
