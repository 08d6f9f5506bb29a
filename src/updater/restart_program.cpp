/*
 * Answers the program to restart by resolving both the running binary and the versions folder to
 * real paths, so links cannot upset the containment test; each failed step falls back to `self`.
 */
#include "updater/restart_program.h"

#include "support/paths.h"

namespace vorda::updater {
namespace fs = std::filesystem;

fs::path restart_program(const InstallLayout& layout, const fs::path& self) {
  std::error_code ec;
  auto program = fs::canonical(self, ec);
  if (ec) return self;
  auto versions = fs::canonical(layout.versions(), ec);
  if (ec || !paths::strictly_below(versions, program)) return self;
  if (!fs::is_regular_file(layout.current_program(), ec)) return self;
  return layout.current_program();
}

}  // namespace vorda::updater
