/*
 * Stands in for a desktop shell without a display, recording what is asked of it so that it can be
 * read back. One thread plays the main thread: it takes tasks from a queue in order, and
 * run_on_main waits for its task while post_to_main does not. The windows guard their state with a
 * mutex each, and the shell's mutex covers the task queue, events, exit code and restart count.
 */
#include "shell/headless/headless_shell.h"

#include <future>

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
  // Each size is kept in order besides the current one, so repeated settings can be told apart.
  sizes_set_.push_back(size);
  return {};
}
std::vector<PixelSize> HeadlessWindow::sizes_set() const {
  std::lock_guard l(mutex_);
  // Returned as a copy made under the lock, so the caller can read it while other threads add
  // more.
  return sizes_set_;
}
void HeadlessWindow::close() {
  std::lock_guard l(mutex_);
  // The object stays, only marked as closed and hidden, so its state can still be read.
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
  // The script is stored as a copy and not run.
  scripts_.emplace_back(script);
}
std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard l(mutex_);
  return scripts_;
}

void HeadlessTray::set_tooltip(const std::string& text) { tooltip = text; }
void HeadlessTray::set_menu(std::vector<TrayMenuItem> items) { menu = std::move(items); }
void HeadlessTray::set_show_menu_on_left_click(bool show) { menu_on_left_click = show; }
void HeadlessTray::on_menu_event(std::function<void(const std::string&)> handler) {
  menu_handler = std::move(handler);
}
void HeadlessTray::on_icon_event(std::function<void(const std::string&)> handler) {
  icon_handler = std::move(handler);
}

void HeadlessDialogs::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) {
  std::optional<std::filesystem::path> answer;
  {
    std::lock_guard l(mutex_);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  // Called without the lock, so the callback may queue another answer or pick again without
  // blocking on itself.
  done(answer);
}
void HeadlessDialogs::answer_next_pick(std::optional<std::filesystem::path> answer) {
  std::lock_guard l(mutex_);
  answers_.push_back(std::move(answer));
}

Status HeadlessAutostart::enable() {
  ++enable_calls_;
  if (fail_enable) return err("autostart registration failed");
  enabled_ = true;
  return {};
}
Result<bool> HeadlessAutostart::is_enabled() {
  if (fail_query) return err("autostart query failed");
  return enabled_;
}

HeadlessShell::HeadlessShell(Folders folders, std::unique_ptr<CredentialStore> credentials)
    : folders_(std::move(folders)), credentials_(std::move(credentials)) {
  // Started in the body, once the members that the loop uses have been constructed.
  main_ = std::thread([this] { loop(); });
}

HeadlessShell::~HeadlessShell() {
  {
    // Set under the lock, so the loop cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (main_.joinable()) main_.join();
}

void HeadlessShell::loop() {
  std::unique_lock l(mutex_);
  for (;;) {
    wake_.wait(l, [this] { return stopping_ || !tasks_.empty(); });
    // Only stopping wakes the loop with an empty queue. Tasks still queued at that point are run
    // before the thread ends.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released while the task runs, so that the task can post more work or use the shell's locked
    // methods.
    l.unlock();
    task();
    l.lock();
  }
}

void HeadlessShell::post_to_main(std::function<void()> task) {
  {
    std::lock_guard l(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessShell::run_on_main(std::function<void()> task) {
  // Waiting here on the main thread would block the very thread that has to run the task.
  if (std::this_thread::get_id() == main_.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  // Capturing by reference is enough, as the caller stays in this function until the task is done.
  post_to_main([&] {
    task();
    done.set_value();
  });
  future.wait();
}

void HeadlessShell::drain() {
  // An empty task waits its turn behind the earlier ones, so from another thread this returns only
  // after those have run.
  run_on_main([] {});
}

HeadlessWindow& HeadlessShell::add_window(const std::string& label, bool visible) {
  auto& slot = windows_[label];
  // Adding a label again replaces its window, which ends references to the earlier one.
  slot = std::make_unique<HeadlessWindow>(label, visible);
  return *slot;
}

Window* HeadlessShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status HeadlessShell::deliver_event(std::string_view name, const std::string& payload_json) {
  std::lock_guard l(mutex_);
  // The event is only recorded; no window receives it.
  events_.push_back({std::string(name), payload_json});
  return {};
}

std::vector<DeliveredEvent> HeadlessShell::events() const {
  std::lock_guard l(mutex_);
  return events_;
}

HeadlessTray& HeadlessShell::add_tray(const std::string& id) {
  auto& slot = trays_[id];
  slot = std::make_unique<HeadlessTray>();
  return *slot;
}

Tray* HeadlessShell::tray(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

void HeadlessShell::exit(int code) {
  std::lock_guard l(mutex_);
  // Only the code is noted; the thread and the process go on.
  exit_code_ = code;
}
void HeadlessShell::restart() {
  std::lock_guard l(mutex_);
  ++restarts_;
}
std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard l(mutex_);
  return exit_code_;
}
int HeadlessShell::restarts() const {
  std::lock_guard l(mutex_);
  return restarts_;
}

}  // namespace vorda::shell
