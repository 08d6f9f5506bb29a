#include "shell/runtime.h"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "support/logging.h"

namespace vorda::shell {

Runtime::Runtime(unsigned worker_threads, unsigned max_blocking_threads,
                 std::chrono::milliseconds blocking_idle)
    : work_(std::make_unique<
            boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      max_blocking_(max_blocking_threads ? max_blocking_threads : 1),
      blocking_idle_(blocking_idle) {
  if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::get()->error("task ended by an exception: {}", log::printable(e.what()));
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) {
  bool wake_one = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    wake_one = !grow_locked();
  }
  // Woken once the lock is given back, so that the thread woken does not at once wait for it.
  if (wake_one) wake_.notify_one();
}

bool Runtime::grow_locked() {
  reap_locked();
  // Each idle thread takes one job, also one that has been woken and not taken it yet: a job past
  // them gets a thread of its own, so that it never waits for a job before it to end.
  if (jobs_.size() <= idle_) return false;
  const std::size_t threads = blocking_threads_.size();
  if (threads - std::min<std::size_t>(waiting_, threads) >= max_blocking_) return false;
  blocking_threads_.emplace_back([this] { blocking_thread_main(); });
  return true;
}

void Runtime::reap_locked() {
  for (auto& t : ended_) t.join();
  ended_.clear();
}

std::size_t Runtime::blocking_threads() {
  std::lock_guard lock(mutex_);
  return blocking_threads_.size();
}

std::size_t Runtime::busy_blocking_threads() {
  std::lock_guard lock(mutex_);
  return blocking_threads_.size() - idle_;
}

Runtime::Waiting::Waiting(Runtime& runtime) : runtime_(runtime) {
  std::lock_guard lock(runtime_.mutex_);
  ++runtime_.waiting_;
  // Work queued while every thread was busy gets the thread this wait gives up.
  if (!runtime_.stopping_) runtime_.grow_locked();
}

Runtime::Waiting::~Waiting() {
  std::lock_guard lock(runtime_.mutex_);
  --runtime_.waiting_;
}

void Runtime::blocking_thread_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool timed_out = false;
    while (jobs_.empty() && !stopping_ && !timed_out) {
      ++idle_;
      timed_out = wake_.wait_for(lock, blocking_idle_) == std::cv_status::timeout;
      --idle_;
    }
    if (jobs_.empty()) {
      // Ended idle: the thread's handle goes to ended_, joined by whoever grows the pool or
      // shuts it down. At shutdown the joiner holds the handles already.
      if (!stopping_) {
        const auto self = std::this_thread::get_id();
        auto it = std::find_if(blocking_threads_.begin(), blocking_threads_.end(),
                               [&](const std::thread& t) { return t.get_id() == self; });
        if (it != blocking_threads_.end()) {
          ended_.push_back(std::move(*it));
          blocking_threads_.erase(it);
        }
      }
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    log::run_caught("blocking job", job);
    lock.lock();
  }
}

bool Runtime::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Runtime::shutdown() {
  {
    std::unique_lock lock(mutex_);
    if (stopping_ && workers_.empty() && blocking_threads_.empty()) return;
  }
  // Transfers end first: what they answer may still queue a blocking job.
  transfers_.stop();
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::vector<std::thread> blocking;
  {
    std::unique_lock lock(mutex_);
    blocking.swap(blocking_threads_);
    for (auto& t : ended_) blocking.push_back(std::move(t));
    ended_.clear();
  }
  for (auto& t : blocking)
    if (t.joinable()) t.join();
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

}  // namespace vorda::shell
