#pragma once
// A lock that hands itself to waiters first come, first served. Tasks wait for it without
// holding a thread (async_acquire); the discovery loop on the blocking pool waits blocking.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorda::p2p {

template <class T>
class AsyncLock : public std::enable_shared_from_this<AsyncLock<T>> {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncLock> owner) : owner_(std::move(owner)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      release();
      owner_ = std::move(other.owner_);
      return *this;
    }
    ~Guard() { release(); }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    std::shared_ptr<AsyncLock> owner_;
  };

  // `granted` runs with the guard once the lock is ours: at once, or in the releasing thread.
  // Callers that must continue on an executor post from inside `granted`.
  void async_acquire(std::function<void(Guard)> granted) {
    std::unique_lock l(mutex_);
    if (!held_) {
      held_ = true;
      l.unlock();
      granted(Guard(this->shared_from_this()));
      return;
    }
    waiters_.push_back(std::move(granted));
  }

  Guard acquire_blocking() {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Guard> got;
    async_acquire([&](Guard g) {
      std::lock_guard l(m);
      got.emplace(std::move(g));
      cv.notify_one();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return got.has_value(); });
    return std::move(*got);
  }

 private:
  void unlock() {
    std::unique_lock l(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    next(Guard(this->shared_from_this()));
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void(Guard)>> waiters_;
  T value_{};
};

}  // namespace vorda::p2p
