#pragma once
// Load made by a benchmark itself: busy-loop processes at normal priority, started and stopped
// by the benchmark, so that a figure "under load" means the same load on every machine and at
// every run, whatever else the machine does.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace vorda::bench {

class BusyLoad {
 public:
  explicit BusyLoad(unsigned processes) {
    const pid_t parent = ::getpid();
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Gone with the benchmark, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

  unsigned size() const { return static_cast<unsigned>(children_.size()); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace vorda::bench
