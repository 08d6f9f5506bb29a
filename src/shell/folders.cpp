#include "shell/folders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/identity.h"

namespace vorda::shell {
namespace {

std::filesystem::path base(const char* variable, const char* fallback_below_home) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_below_home;
}

}  // namespace

Folders folders_from_environment() {
  Folders f;
  f.config = base("XDG_CONFIG_HOME", ".config") / identity::kIdentifier;
  f.local_data = base("XDG_DATA_HOME", ".local/share") / identity::kIdentifier;
  f.cache = base("XDG_CACHE_HOME", ".cache") / identity::kIdentifier;
  f.state = base("XDG_STATE_HOME", ".local/state") / identity::kIdentifier;
  f.log = f.state / "logs";
  return f;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::optional<std::string> read_bundle_type(const std::filesystem::path& program_folder) {
  std::ifstream in(program_folder / "bundle-type");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  bool word =
      !line.empty() && line.size() <= 32 && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
  if (!word) return std::nullopt;
  return line;
}

}  // namespace vorda::shell
