#pragma once
// Jobs that run one at a time, in the order they were posted, on a thread of their own: a side
// for work that must keep its order (the calls of one database). The thread starts at the first
// job and stays, so that what its work keeps warm (the memory a large import reuses, the
// database's caches) stays with it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorda::shell {

class SerialJobs {
 public:
  SerialJobs() = default;
  // Runs the jobs posted until then, and ends the thread.
  ~SerialJobs();
  SerialJobs(const SerialJobs&) = delete;
  SerialJobs& operator=(const SerialJobs&) = delete;

  // From any thread: runs `job` after every job posted before it has ended, never inside the
  // caller.
  void post(std::function<void()> job);

  // Whether the caller is the thread the jobs run on (false before the first job).
  bool runs_here() const;

 private:
  void run_jobs();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace vorda::shell
