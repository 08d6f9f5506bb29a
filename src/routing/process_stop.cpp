/*
 * Opens, signals and closes the process handle by raw system call number, so no libc wrapper for
 * the pidfd calls is needed.
 */
#include "routing/process_stop.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorda::routing {

ProcessStop::ProcessStop(pid_t pid) : pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessStop::~ProcessStop() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ProcessStop::kill_now() const noexcept {
  if (pidfd_ >= 0) (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

}  // namespace vorda::routing
