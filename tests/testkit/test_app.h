#pragma once
// A whole core on the headless shell, for tests that call commands as the web interface does:
// set the data root, call a command with JSON arguments, read the events it delivered.
// HOME and the XDG folders point into a fresh temporary folder for the fixture's lifetime.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/dispatcher.h"
#include "shell/app.h"
#include "shell/headless/shell_headless.h"
#include "support/json.h"
#include "testkit/scoped_env.h"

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
  // Deadlines of downloads; tests shorten them to see a stall end quickly.
  std::optional<http::TransferLimits> transfer_limits;
  // Caps of unpacked archives; tests lower them to meet a bomb with a small file.
  std::optional<archives::Caps> unpack_caps;
  // The runtime's io threads; 0: one per core, as the program runs (benchmarks of servers).
  unsigned io_threads = 2;
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  ~TestApp();

  // Calls a command with JSON arguments as the interface sends them, and waits for its answer.
  Reply invoke(std::string_view command, std::string_view args_json = "{}",
               std::chrono::milliseconds wait = std::chrono::seconds(60));
  // The same with the arguments built as a JSON value, so texts go in exactly as written.
  Reply call(std::string_view command, const json::Json& args = json::Json::object());
  // Sends the call and returns at once; the future holds the answer when it comes (a broken
  // promise for a command that never answers).
  std::future<Reply> start(std::string_view command, const json::Json& args);
  Reply invoke_bytes(std::string_view command, std::vector<std::uint8_t> bytes,
                     std::chrono::milliseconds wait = std::chrono::seconds(60));
  // The same with the body still unread, as the desktop shell hands calls over.
  Reply invoke_unread(std::string_view command, std::shared_ptr<shell::UnreadBody> body,
                      std::chrono::milliseconds wait = std::chrono::seconds(60));

  shell::App& app() { return *app_; }
  shell::HeadlessShell& shell() { return *shell_; }
  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // Sets the data root as start-up does once it has resolved one.
  void set_data_root(const std::filesystem::path& root);

  // Events delivered to the web views so far, in order.
  std::vector<shell::DeliveredEvent> events();
  // The payloads of one event, parsed or as sent, in the order delivered.
  std::vector<json::Json> events_named(std::string_view name);
  std::vector<std::string> raw_events_named(std::string_view name);
  // Waits until `done` holds for the events delivered so far; false on time-out.
  bool wait_for_events(const std::function<bool(const std::vector<shell::DeliveredEvent>&)>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  Reply send(shell::Call call, std::chrono::milliseconds wait);
  std::future<Reply> dispatch(shell::Call call, std::shared_ptr<shell::Responder>* keep = nullptr);

  TempDir home_;
  std::vector<std::unique_ptr<ScopedEnv>> folders_env_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<shell::Runtime> runtime_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// A test core whose data root is a fresh folder below its home, set from the start.
class RootedApp : public TestApp {
 public:
  explicit RootedApp(TestAppOptions options = {});
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace vorda::testkit
