#pragma once
// A shell without a display, for tests: its "main thread" is a thread of its own that runs
// posted tasks in order (started by the first); windows, tray and dialogs are records that tests
// inspect and drive.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/headless/autostart_headless.h"
#include "shell/headless/dialogs_headless.h"
#include "shell/headless/tray_headless.h"
#include "shell/headless/window_headless.h"
#include "shell/serial_jobs.h"
#include "shell/shell.h"

namespace vorda::shell {

struct DeliveredEvent {
  std::string name;
  std::string payload;
};

class HeadlessShell : public Shell {
 public:
  HeadlessShell(Folders folders, std::unique_ptr<CredentialStore> credentials);
  ~HeadlessShell() override;

  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  // Waits until every task posted so far has run. Not from the main thread's own tasks.
  void drain();

  HeadlessWindow& add_window(const std::string& label, bool visible);
  Window* window(std::string_view label) override;
  Status deliver_event(std::string_view name, const std::string& payload_json) override;
  std::vector<DeliveredEvent> events() const;

  HeadlessTray& add_tray(const std::string& id);
  Tray* tray(std::string_view id) override;

  const Folders& folders() const override { return folders_; }
  CredentialStore& credentials() override { return *credentials_; }
  HeadlessDialogs& dialogs() override { return dialogs_; }
  HeadlessAutostart& autostart() override { return autostart_; }

  void exit(int code) override;
  void restart() override;
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  Folders folders_;
  std::unique_ptr<CredentialStore> credentials_;
  HeadlessDialogs dialogs_;
  HeadlessAutostart autostart_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<HeadlessTray>, std::less<>> trays_;

  mutable std::mutex mutex_;  // of what follows, up to the main thread
  std::vector<DeliveredEvent> events_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  SerialJobs main_;
};

}  // namespace vorda::shell
