/*
 * Records window requests under one mutex, so one thread can inspect what another asked for. Lists
 * are returned as copies.
 */
#include "shell/headless/window_headless.h"

namespace vorda::shell {

void HeadlessWindow::set_flag(bool& flag, bool value) {
  std::lock_guard l(mutex_);
  flag = value;
}
// Takes a reference because a bool passed by value would be read before the lock is held.
bool HeadlessWindow::flag(const bool& flag) const {
  std::lock_guard l(mutex_);
  return flag;
}

void HeadlessWindow::show() { set_flag(visible_, true); }
void HeadlessWindow::hide() { set_flag(visible_, false); }
void HeadlessWindow::set_focus() { set_flag(focused_, true); }
void HeadlessWindow::unminimize() { set_flag(unminimized_, true); }
bool HeadlessWindow::unminimized() const { return flag(unminimized_); }
Result<PixelSize> HeadlessWindow::inner_size() const {
  std::lock_guard l(mutex_);
  return size_;
}
Status HeadlessWindow::set_inner_size(PixelSize size) {
  std::lock_guard l(mutex_);
  // The current size and the log change together: the last logged size is what inner_size returns,
  // and 1280 by 800 before any.
  size_ = size;
  sizes_set_.push_back(size);
  return {};
}
std::vector<PixelSize> HeadlessWindow::sizes_set() const {
  std::lock_guard l(mutex_);
  return sizes_set_;
}
void HeadlessWindow::close() {
  // Sets both flags under one lock; calling set_flag here would lock the mutex twice and deadlock.
  std::lock_guard l(mutex_);
  closed_ = true;
  visible_ = false;
}
bool HeadlessWindow::is_visible() const { return flag(visible_); }
bool HeadlessWindow::focused() const { return flag(focused_); }
bool HeadlessWindow::closed() const { return flag(closed_); }
void HeadlessWindow::eval_script(std::string_view script) {
  std::lock_guard l(mutex_);
  scripts_.emplace_back(script);
}
std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard l(mutex_);
  return scripts_;
}

}  // namespace vorda::shell
