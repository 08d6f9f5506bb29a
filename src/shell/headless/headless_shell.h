#pragma once
// A shell without a display, for tests: its "main thread" is a thread of its own that runs
// posted tasks in order; windows, tray and dialogs are records that tests inspect and drive.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/shell.h"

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
  mutable std::mutex mutex_;
  bool visible_;
  bool focused_ = false;
  bool closed_ = false;
  bool unminimized_ = false;
  PixelSize size_{1280, 800};
  std::vector<PixelSize> sizes_set_;
  std::vector<std::string> scripts_;
};

class HeadlessTray : public Tray {
 public:
  void set_tooltip(const std::string& text) override;
  void set_menu(std::vector<TrayMenuItem> items) override;
  void set_show_menu_on_left_click(bool show) override;
  void on_menu_event(std::function<void(const std::string&)> handler) override;
  void on_icon_event(std::function<void(const std::string&)> handler) override;

  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string&)> menu_handler;
  std::function<void(const std::string&)> icon_handler;
};

class HeadlessDialogs : public Dialogs {
 public:
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  // The answer of the next folder pick (nullopt: the user cancels).
  void answer_next_pick(std::optional<std::filesystem::path> answer);

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
};

class HeadlessAutostart : public Autostart {
 public:
  Status enable() override;
  Result<bool> is_enabled() override;
  int enable_calls() const { return enable_calls_; }
  // Failures to simulate: the query, or the registration (which then leaves it off).
  bool fail_query = false;
  bool fail_enable = false;

 private:
  bool enabled_ = false;
  int enable_calls_ = 0;
};

struct DeliveredEvent {
  std::string name;
  std::string payload;
};

class HeadlessShell : public Shell {
 public:
  HeadlessShell(Folders folders, std::unique_ptr<CredentialStore> credentials);
  ~HeadlessShell() override;

  void post_to_main(std::function<void()> task) override;
  // Runs `task` on the main thread and waits for it.
  void run_on_main(std::function<void()> task);
  // Waits until every task posted so far has run.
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
  void loop();

  Folders folders_;
  std::unique_ptr<CredentialStore> credentials_;
  HeadlessDialogs dialogs_;
  HeadlessAutostart autostart_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<HeadlessTray>, std::less<>> trays_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<DeliveredEvent> events_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  bool stopping_ = false;
  std::thread main_;
};

}  // namespace vorda::shell
