#pragma once
// A window without a display: a record of what was asked of it, for tests to inspect.

#include <mutex>
#include <string>
#include <vector>

#include "shell/window.h"

namespace vorda::shell {

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(std::string label, bool visible) : label_(std::move(label)), visible_(visible) {}
  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void unminimize() override;
  void close() override;
  bool is_visible() const override;
  Result<PixelSize> inner_size() const override;
  Status set_inner_size(PixelSize size) override;
  void eval_script(std::string_view script) override;

  bool focused() const;
  bool closed() const;
  bool unminimized() const;
  // Every size set so far, in order.
  std::vector<PixelSize> sizes_set() const;
  std::vector<std::string> scripts() const;

 private:
  std::string label_;
  // The test's thread reads what the runtime's workers set: every flag goes through the lock.
  void set_flag(bool& flag, bool value);
  bool flag(const bool& flag) const;

  mutable std::mutex mutex_;
  bool visible_;
  bool focused_ = false;
  bool closed_ = false;
  bool unminimized_ = false;
  PixelSize size_{1280, 800};
  std::vector<PixelSize> sizes_set_;
  std::vector<std::string> scripts_;
};

}  // namespace vorda::shell
