#pragma once
// Kills one engine process from any thread without waiting for it. It holds a pidfd, which names
// the process itself: once the process has ended and been reaped, a late kill reaches nobody,
// never a process that was given the same number since.

#include <sys/types.h>

namespace vorda::routing {

class ProcessStop {
 public:
  explicit ProcessStop(pid_t pid);
  ~ProcessStop();
  ProcessStop(const ProcessStop&) = delete;
  ProcessStop& operator=(const ProcessStop&) = delete;

  // Sends SIGKILL; a process that has ended already is left alone. Never blocks.
  void kill_now() const noexcept;

 private:
  int pidfd_ = -1;  // -1 when the kernel could not give one: the kill then does nothing
};

}  // namespace vorda::routing
