#pragma once
// The per-user folders of the application, after the XDG base-directory rules, joined to the
// application identifier.

#include <filesystem>
#include <optional>
#include <string>

namespace vorda::shell {

struct Folders {
  std::filesystem::path config;      // roaming application data
  std::filesystem::path local_data;  // default data root
  std::filesystem::path cache;
  std::filesystem::path state;  // per-user state: the log and the web views' own data
  std::filesystem::path log;
};

Folders folders_from_environment();

// The folder that holds the running program (empty when the system does not say).
std::filesystem::path program_folder();

// How the program in `program_folder` was packaged: the first line of the `bundle-type` file
// that packaging writes beside it ("tarball", "deb", "none"); none when the file is missing or
// holds something other than one short lower-case word.
std::optional<std::string> read_bundle_type(const std::filesystem::path& program_folder);

}  // namespace vorda::shell
