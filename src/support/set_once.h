#pragma once
// A cell written once and then read from any thread without a lock.

#include <atomic>
#include <mutex>
#include <optional>

namespace vorda {

template <class T>
class SetOnce {
 public:
  // False when the cell was already set; the value is dropped then.
  bool set(T value) {
    std::lock_guard lock(write_mutex_);
    if (ready_.load(std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  bool is_set() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::mutex write_mutex_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace vorda
