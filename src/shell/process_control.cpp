/*
 * Checks a requested exit code, finds the running executable, and keeps open descriptors from
 * leaking through an exec.
 */
#include "shell/process_control.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorda::shell {
namespace fs = std::filesystem;

Result<int> exit_code_arg(const json::Json& args) {
  auto it = args.find("code");
  if (it == args.end() || it->is_null()) return 0;
  if (it->is_number_integer()) {
    auto code = it->get<long long>();
    // Compared as long long before narrowing, so 256 is refused instead of wrapping.
    if (code >= 0 && code <= 255) return static_cast<int>(code);
  }
  return err(
      fmt::format("the exit code must be an integer from 0 to 255, got {}", json::dump(*it)));
}

fs::path running_program() {
  std::error_code ec;
  // With `ec`, a failed read gives an empty path instead of throwing.
  return fs::read_symlink("/proc/self/exe", ec);
}

void close_descriptors_on_exec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    // Descriptors are flagged, not closed, so they stay usable until the exec; F_GETFD keeps the
    // flags already set.
    if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

}  // namespace vorda::shell
