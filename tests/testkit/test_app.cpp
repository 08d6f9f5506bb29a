/*
 * Runs a whole core inside the test process and turns its asynchronous commands into calls a test
 * can wait on. The constructor sets the environment first, then builds shell, runtime, app and
 * dispatcher, each on those before it. A command travels as a shell::Call through dispatch, which
 * hands it to the dispatcher on the shell's main thread with a responder that fulfils a promise;
 * send waits on the matching future. Events take a separate path: they gather in the shell and are
 * read after a drain. The destructor stops the runtime before it takes the parts down.
 */
#include "testkit/test_app.h"

#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "main/startup_states.h"
#include "shell/folders.h"
#include "shell/headless/credential_store_headless.h"
#include "support/json_arguments.h"

namespace vorda::testkit {

namespace fs = std::filesystem;

// create_directory answers false when the folder already exists, so a number that is taken leads
// to another draw and two fixtures never share a folder.
TempDir::TempDir() {
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (;;) {
    path_ = base / ("vorda-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(path_, ec)) break;
  }
}

// A test may have taken rights away from the folder, so the owner's are added back before the
// removal. The error_code overloads keep a failed cleanup from throwing out of a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// Good for one answer: a promise takes one value and gives out one future, and a second resolve,
// reject or future() throws std::future_error. Destroyed unanswered, it leaves a broken promise.
class PromiseResponder : public shell::Responder {
 public:
  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string error_text) override { finish(false, std::move(error_text)); }
  std::future<Reply> future() { return promise_.get_future(); }

 private:
  void finish(bool ok, std::string text) {
    Reply r;
    r.ok = ok;
    if (ok) {
      // An answer that does not parse still counts as ok; value then stays as it was built, and
      // text holds what was sent.
      auto parsed = json::parse(text);
      if (parsed) r.value = std::move(parsed.value());
    }
    r.text = std::move(text);
    promise_.set_value(std::move(r));
  }
  std::promise<Reply> promise_;
};

}  // namespace

TestApp::TestApp(TestAppOptions options) {
  const fs::path home = home_.path();
  // These must be set before folders_from_environment and Settings::from_environment below. The
  // empty part for HOME only adds a slash: /tmp/vorda-test-7 becomes /tmp/vorda-test-7/.
  for (auto [name, sub] : {std::pair{"HOME", ""},
                           {"XDG_CONFIG_HOME", ".config"},
                           {"XDG_DATA_HOME", ".local/share"},
                           {"XDG_CACHE_HOME", ".cache"},
                           {"XDG_STATE_HOME", ".local/state"}})
    folders_env_.push_back(std::make_unique<ScopedEnv>(name, (home / sub).string()));
  auto credentials = options.credentials ? std::move(options.credentials)
                                         : std::make_unique<shell::MemoryCredentialStore>();
  shell_ = std::make_unique<shell::HeadlessShell>(shell::folders_from_environment(),
                                                  std::move(credentials));
  if (options.create_windows) {
    shell_->add_window("main", false);
    shell_->add_window("splashscreen", true);
  }
  runtime_ = std::make_unique<shell::Runtime>(options.io_threads);
  auto settings = shell::Settings::from_environment();
  // Only limits the test gave replace those from the environment; an empty optional leaves them as
  // read.
  if (options.transfer_limits) settings.downloads = *options.transfer_limits;
  if (options.unpack_caps) settings.unpack_caps = *options.unpack_caps;
  app_ = std::make_unique<shell::App>(*shell_, *runtime_, std::move(settings));
  if (options.register_startup_states) startup::register_startup_states(*app_);
  dispatcher_ = std::make_unique<commands::Dispatcher>(
      *app_, options.bind_commands ? commands::Dispatcher::Bodies::OfTheRows
                                   : commands::Dispatcher::Bodies::None);
}

TestApp::~TestApp() {
  // Work on the io threads ends first, then the drain deals with what it left for the shell. The
  // dispatcher goes before the app it refers to, and the app before the shell and runtime it was
  // built on. The variables and the temporary folder outlast them all, as members destroyed after
  // this body.
  runtime_->shutdown();
  shell_->drain();
  dispatcher_.reset();
  app_.reset();
  shell_.reset();
  runtime_.reset();
}

Reply TestApp::send(shell::Call call, std::chrono::milliseconds wait) {
  // Held until the wait ends, so that a command that never answers reads as unanswered.
  std::shared_ptr<shell::Responder> responder;
  auto future = dispatch(std::move(call), &responder);
  // On a time-out the call is not cancelled; a later answer goes to a promise nobody reads.
  if (future.wait_for(wait) != std::future_status::ready) {
    Reply r;
    r.answered = false;
    return r;
  }
  return future.get();
}

std::future<Reply> TestApp::start(std::string_view command, const json::Json& args) {
  shell::Call call;
  call.command = std::string(command);
  // The value is written out and read back so that it passes the same argument parser as text
  // given to invoke. A refusal throws here, since a future is the only other thing to return.
  auto parsed = json::parse_arguments(json::dump(args));
  if (!parsed) throw std::invalid_argument("test sent malformed arguments: " + parsed.error());
  call.payload.json = std::move(parsed.value());
  return dispatch(std::move(call));
}

std::future<Reply> TestApp::dispatch(shell::Call call, std::shared_ptr<shell::Responder>* keep) {
  auto responder = std::make_shared<PromiseResponder>();
  if (keep) *keep = responder;
  // Taken before the call is sent, because the command may answer before invoke returns.
  auto future = responder->future();
  call.responder = responder;
  call.window_label = "main";
  call.origin = "vorda://localhost";
  // The get() waits for the hand-over, not for the answer, which keeps the locals captured by
  // reference alive while the block runs. The name is copied first because the call is moved away
  // before an unknown command is rejected with it.
  shell_
      ->run_on_main([&] {
        auto name = call.command;
        if (!dispatcher_->invoke(std::move(call)))
          responder->reject(commands::command_not_found(name));
      })
      .get();
  return future;
}

Reply TestApp::invoke(std::string_view command, std::string_view args_json,
                      std::chrono::milliseconds wait) {
  shell::Call call;
  call.command = std::string(command);
  auto parsed = json::parse_arguments(args_json);
  // Nothing is dispatched here: the reply has ok false but answered true, so it does not read as a
  // time-out.
  if (!parsed) {
    Reply r;
    r.text = "test sent malformed arguments: " + parsed.error();
    return r;
  }
  call.payload.json = std::move(parsed.value());
  return send(std::move(call), wait);
}

Reply TestApp::invoke_bytes(std::string_view command, std::vector<std::uint8_t> bytes,
                            std::chrono::milliseconds wait) {
  shell::Call call;
  call.command = std::string(command);
  call.payload.raw.emplace(bytes.begin(), bytes.end());
  return send(std::move(call), wait);
}

Reply TestApp::invoke_unread(std::string_view command, std::shared_ptr<shell::UnreadBody> body,
                             std::chrono::milliseconds wait) {
  shell::Call call;
  call.command = std::string(command);
  call.unread = std::move(body);
  return send(std::move(call), wait);
}

Reply TestApp::call(std::string_view command, const json::Json& args) {
  return invoke(command, json::dump(args));
}

void TestApp::set_data_root(const fs::path& root) { app_->data_root_cell().set(root); }

std::vector<shell::DeliveredEvent> TestApp::events() {
  shell_->drain();
  return shell_->events();
}

std::vector<std::string> TestApp::raw_events_named(std::string_view name) {
  std::vector<std::string> out;
  // events() returns its own copy of the list, so the payloads can be moved out of it.
  for (auto& e : events())
    if (e.name == name) out.push_back(std::move(e.payload));
  return out;
}

std::vector<json::Json> TestApp::events_named(std::string_view name) {
  std::vector<json::Json> out;
  for (const auto& payload : raw_events_named(name)) {
    auto parsed = json::parse(payload);
    // A payload that does not parse still takes a place, so the indexes match those of
    // raw_events_named.
    out.push_back(parsed ? std::move(parsed.value()) : json::Json());
  }
  return out;
}

bool TestApp::wait_for_events(
    const std::function<bool(const std::vector<shell::DeliveredEvent>&)>& done,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so even a limit of zero gives one look. Each round drains the
    // shell and passes the full list again, not just the new events.
    if (done(events())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The base is complete before root_ is initialised, so home() already names the temporary folder.
RootedApp::RootedApp(TestAppOptions options) : TestApp(std::move(options)), root_(home() / "data") {
  fs::create_directories(root_);
  set_data_root(root_);
}

}  // namespace vorda::testkit
