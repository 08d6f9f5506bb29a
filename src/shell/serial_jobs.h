#pragma once
// Jobs that run one at a time, in the order they were posted, on the runtime's blocking pool: a
// side of its own for work that must keep its order (the calls of one database), without a
// thread kept for it while it has nothing to do.

#include <deque>
#include <functional>
#include <mutex>

#include "shell/runtime.h"

namespace vorda::shell {

class SerialJobs {
 public:
  explicit SerialJobs(Runtime& runtime) : runtime_(runtime) {}
  SerialJobs(const SerialJobs&) = delete;
  SerialJobs& operator=(const SerialJobs&) = delete;

  // From any thread: runs `job` after every job posted before it has ended, never inside the
  // caller. Jobs posted once the runtime has shut down are dropped unrun, with what they hold.
  // The queue must outlive the runtime's shutdown, which lets a running queue finish.
  void post(std::function<void()> job);

 private:
  void run_queued();

  Runtime& runtime_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a pool thread works through jobs_
};

}  // namespace vorda::shell
