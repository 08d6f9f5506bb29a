#pragma once
// A whole core on the headless shell, for tests that call commands as the web interface does.
// HOME and the XDG folders point into a fresh temporary folder for the fixture's lifetime.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/dispatcher.h"
#include "shell/app.h"
#include "shell/headless/shell_headless.h"
#include "support/json.h"

namespace vorda::testkit {

// A temporary folder removed at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  bool ok = false;
  std::string text;  // the JSON answer, or the error text
  json::Json value;  // the parsed answer (null for errors)
  bool answered = true;
};

struct TestAppOptions {
  bool register_startup_states = true;
  // The rows' own bodies; without them a command answers that it is not available in this build
  // unless the test binds a stand-in (dispatcher().bind).
  bool bind_commands = true;
  // Windows of the configuration, as the shell creates them.
  bool create_windows = true;
  std::unique_ptr<shell::CredentialStore> credentials;  // default: one in memory
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  ~TestApp();

  // Calls a command with JSON arguments as the interface sends them, and waits for its answer.
  Reply invoke(std::string_view command, std::string_view args_json = "{}",
               std::chrono::milliseconds wait = std::chrono::seconds(60));
  Reply invoke_bytes(std::string_view command, std::vector<std::uint8_t> bytes,
                     std::chrono::milliseconds wait = std::chrono::seconds(60));

  shell::App& app() { return *app_; }
  shell::HeadlessShell& shell() { return *shell_; }
  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // Events delivered to the web views so far, in order.
  std::vector<shell::DeliveredEvent> events();

 private:
  Reply send(shell::Call call, std::chrono::milliseconds wait);

  TempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<shell::Runtime> runtime_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace vorda::testkit
