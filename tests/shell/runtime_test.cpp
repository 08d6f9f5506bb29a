#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorda::shell {
namespace {

// Jobs that each wait until all of them have started: they end only if each got a thread.
class StartedTogether {
 public:
  explicit StartedTogether(int jobs) : waiting_(jobs) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) all_.notify_all();
    return all_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int waiting_;
};

// A job queued right after another, while the one idle thread has been woken for the first and
// has not taken it yet, gets a thread of its own instead of waiting for the first to end.
TEST(Runtime, ABlockingJobNeverWaitsForAnotherToEnd) {
  Runtime runtime(1);
  runtime.blocking([] {}).get();  // one thread, idle now
  constexpr int kJobs = 8;
  StartedTogether together(kJobs);
  std::vector<std::future<bool>> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(runtime.blocking([&together] { return together.arrive_and_wait(); }));
  for (auto& job : jobs) EXPECT_TRUE(job.get());
}

}  // namespace
}  // namespace vorda::shell
