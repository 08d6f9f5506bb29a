#pragma once
// A name that flips between a real folder and a link elsewhere as fast as the system allows, for
// tests of writers that must never follow a link swapped into their path after they judged it.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vorda::testkit {

// `folder` / `name` is, in turn, a folder and a link to `target` (as written: absolute or
// relative), exchanged atomically with a hidden sibling until the swapper goes.
class SwappedName {
 public:
  SwappedName(const std::filesystem::path& folder, const std::string& name,
              const std::filesystem::path& target)
      : a_(folder / name), b_(folder / ("." + name + "-other")) {
    std::filesystem::create_directory(a_);
    std::filesystem::create_directory_symlink(target, b_);
    thread_ = std::thread([this] {
      // After every 64 exchanges, an even number, the name is the folder again and stays so for
      // 2 ms: a write of several steps gets through then, so that a test can tell that writes
      // were tried at all. Without the pause it would only on a machine busy enough to preempt
      // the swapper.
      for (unsigned exchanges = 1; !stop_; ++exchanges) {
        ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
        if (exchanges % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SwappedName() {
    stop_ = true;
    thread_.join();
  }
  SwappedName(const SwappedName&) = delete;
  SwappedName& operator=(const SwappedName&) = delete;

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorda::testkit
