#pragma once
// A mutex around a value that remembers when a holder left by an exception: the value may be
// half-changed then, so every later taker is refused with the owner's poisoned-lock text.

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorda {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(PoisonLock& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Marks the lock poisoned without an exception: for a holder that found its value broken.
    void poison() { owner_->poisoned_ = true; }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  // Empty when the lock is poisoned; the caller answers its own poisoned-lock text.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // written and read only under mutex_
};

}  // namespace vorda
