#pragma once

#include <atomic>

namespace vorda::shell {

// A hand-over of data between threads that GLib makes under its own locks: a source attached to
// another thread's main context, a task run on GIO's worker threads and its result coming back.
// Those locks are futexes that ThreadSanitizer cannot see. give() before the hand-over and take()
// where it arrives make the same hand-over in C++ terms: every write made before give() is seen
// as done before take() returns. GLib already orders the two; these order nothing more.
class Handoff {
 public:
  void give() { given_.store(true, std::memory_order_release); }
  void take() const { (void)given_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> given_{false};
};

}  // namespace vorda::shell
