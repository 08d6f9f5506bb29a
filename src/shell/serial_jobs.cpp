/*
 * Feeds a locked queue to one lazily started thread, which pops each job and runs it unlocked;
 * destruction raises a flag and joins.
 */
#include "shell/serial_jobs.h"

#include <exception>
#include <utility>

#include "support/logging.h"

namespace vorda::shell {

SerialJobs::~SerialJobs() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SerialJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run_jobs(); });
  }
  wake_.notify_one();
}

bool SerialJobs::runs_here() const {
  std::lock_guard lock(mutex_);
  // The lock keeps this read of `thread_` apart from its assignment in post().
  return std::this_thread::get_id() == thread_.get_id();
}

void SerialJobs::run_jobs() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    // Empty here means ending, so jobs still queued at destruction run first.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    log::run_caught("serial job", job);
    // The job's captures go before the lock is taken again: a call's responder may answer here.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace vorda::shell
