#include "shell/headless/window_headless.h"

namespace vorda::shell {

void HeadlessWindow::show() {
  std::lock_guard l(mutex_);
  visible_ = true;
}
void HeadlessWindow::hide() {
  std::lock_guard l(mutex_);
  visible_ = false;
}
void HeadlessWindow::set_focus() {
  std::lock_guard l(mutex_);
  focused_ = true;
}
void HeadlessWindow::unminimize() {
  std::lock_guard l(mutex_);
  unminimized_ = true;
}
bool HeadlessWindow::unminimized() const {
  std::lock_guard l(mutex_);
  return unminimized_;
}
Result<PixelSize> HeadlessWindow::inner_size() const {
  std::lock_guard l(mutex_);
  return size_;
}
Status HeadlessWindow::set_inner_size(PixelSize size) {
  std::lock_guard l(mutex_);
  size_ = size;
  sizes_set_.push_back(size);
  return {};
}
std::vector<PixelSize> HeadlessWindow::sizes_set() const {
  std::lock_guard l(mutex_);
  return sizes_set_;
}
void HeadlessWindow::close() {
  std::lock_guard l(mutex_);
  closed_ = true;
  visible_ = false;
}
bool HeadlessWindow::is_visible() const {
  std::lock_guard l(mutex_);
  return visible_;
}
bool HeadlessWindow::focused() const {
  std::lock_guard l(mutex_);
  return focused_;
}
bool HeadlessWindow::closed() const {
  std::lock_guard l(mutex_);
  return closed_;
}
void HeadlessWindow::eval_script(std::string_view script) {
  std::lock_guard l(mutex_);
  scripts_.emplace_back(script);
}
std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard l(mutex_);
  return scripts_;
}

}  // namespace vorda::shell
