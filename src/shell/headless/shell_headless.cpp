/*
 * Holds a test shell's state in memory: posted tasks go to a job queue, while events, the exit
 * code and the restart count sit behind one mutex. Window and tray lookups take no lock, so adding
 * one must not overlap a lookup from another thread.
 */
#include "shell/headless/shell_headless.h"

namespace vorda::shell {

HeadlessShell::HeadlessShell(Folders folders, std::unique_ptr<CredentialStore> credentials)
    : folders_(std::move(folders)), credentials_(std::move(credentials)) {}

// The main thread's tasks end before anything they may reach goes: it is the last member.
HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::post_to_main(std::function<void()> task) { main_.post(std::move(task)); }

bool HeadlessShell::on_main_thread() const { return main_.runs_here(); }

// Waits for an empty task, which runs behind those already queued; tasks posted afterwards are not
// covered.
void HeadlessShell::drain() {
  run_on_main([] {}).wait();
}

HeadlessWindow& HeadlessShell::add_window(const std::string& label, bool visible) {
  // Reusing a label destroys the earlier window, and references or pointers to it dangle.
  auto& slot = windows_[label];
  slot = std::make_unique<HeadlessWindow>(label, visible);
  return *slot;
}

Window* HeadlessShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status HeadlessShell::deliver_event(std::string_view name, const std::string& payload_json) {
  std::lock_guard l(mutex_);
  events_.push_back({std::string(name), payload_json});
  return {};
}

std::vector<DeliveredEvent> HeadlessShell::events() const {
  // Hands out a copy, so the caller can walk it while other threads deliver more.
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
  // Only records the code, the last call winning; nothing stops running.
  std::lock_guard l(mutex_);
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
