#include "shell/serial_jobs.h"

#include <exception>
#include <utility>

#include "support/logging.h"

namespace vorda::shell {

void SerialJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
  }
  runtime_.spawn_blocking([this] { run_queued(); });
}

void SerialJobs::run_queued() {
  // One pool thread takes the queue while it is not empty, so that the jobs keep their order and
  // a burst of them pays for one hand-over.
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log::get()->error("serial job ended by an exception: {}", log::printable(e.what()));
    }
  }
}

}  // namespace vorda::shell
