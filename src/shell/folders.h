#pragma once
// The per-user folders of the application, after the XDG base-directory rules, joined to the
// application identifier.

#include <filesystem>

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

}  // namespace vorda::shell
