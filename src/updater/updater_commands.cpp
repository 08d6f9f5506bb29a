#include "updater/updater_commands.h"

#include "shell/folders.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "support/identity.h"
#include "updater/updater.h"

namespace vorda::updater {
namespace fs = std::filesystem;
namespace {

constexpr const char* kProgressEvent = "updater://download-progress";
// Progress events are sent at most this often; the pieces in between are added up.
constexpr std::chrono::milliseconds kProgressInterval{100};

// A release found by a check, and its package once downloaded. One step at a time works on it.
struct UpdateResource : shell::Resource {
  explicit UpdateResource(Release r) : release(std::move(r)) {}
  const Release release;
  std::mutex busy;
  std::optional<fs::path> staged;  // under `busy`
};

UpdaterEnvironment environment_of(shell::App& app) {
  UpdaterEnvironment env;
  env.build_base = identity::kServiceBase;
  env.api_base = app.settings().api_base;
  env.platform.current_version = identity::kVersion;
  env.platform.bundle_type = shell::read_bundle_type(shell::program_folder()).value_or("none");
  env.layout = layout_for(app.shell().folders());
  env.staging = env.layout.staging;
  env.transfer = app.settings().downloads;
  return env;
}

json::Json check_answer(shell::ResourceId rid, const Release& release) {
  json::Json answer = {{"rid", rid},
                       {"version", release.version},
                       {"currentVersion", identity::kVersion},
                       {"rawJson", release.raw}};
  if (release.pub_date) answer["date"] = *release.pub_date;
  if (release.notes) answer["body"] = *release.notes;
  return answer;
}

std::optional<shell::ResourceId> rid_arg(const json::Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<shell::ResourceId>(value);
}

// Sends the download's progress events, Progress ones no more often than kProgressInterval.
class ProgressEvents {
 public:
  ProgressEvents(shell::App& app, shell::ResourceId rid) : app_(app), rid_(rid) {}

  void on_piece(std::uint64_t chunk, std::optional<std::uint64_t> content_length) {
    auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      json::Json data = {
          {"contentLength", content_length ? json::Json(*content_length) : json::Json()}};
      send("Started", data);
      last_ = now;
    }
    pending_ += chunk;
    if (now - last_ >= kProgressInterval) flush(now);
  }
  void finish() {
    flush(std::chrono::steady_clock::now());
    send("Finished", json::Json::object());
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    if (pending_ == 0) return;
    send("Progress", {{"chunkLength", pending_}});
    pending_ = 0;
    last_ = now;
  }
  void send(const char* event, json::Json data) {
    (void)app_.emit_event(kProgressEvent,
                          json::Json{{"rid", rid_}, {"event", event}, {"data", std::move(data)}});
  }

  shell::App& app_;
  shell::ResourceId rid_;
  bool started_ = false;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

UpdaterCommands::UpdaterCommands(shell::App& app, shell::ResourceTable& resources)
    : app_(app), resources_(resources) {}

UpdaterCommands::~UpdaterCommands() = default;

void UpdaterCommands::configure(const json::Json& settings) {
  auto read = UpdaterSettings::from_json(settings);
  if (!read) {
    settings_error_ = read.error();
    return;
  }
  updater_ = std::make_shared<const Updater>(std::move(*read), environment_of(app_));
}

void UpdaterCommands::check(const shell::Call& call) {
  if (!updater_) return call.responder->reject(settings_error_);
  app_.runtime().spawn_blocking([this, call = shell::Call(call), updater = updater_]() mutable {
    if (auto s = shell::read_payload(call); !s) return call.responder->reject(s.error());
    shell::Runtime::Waiting waiting(app_.runtime());
    auto release = updater->check();
    if (!release) return call.responder->reject(release.error());
    if (!*release) return call.responder->resolve("null");
    auto rid = resources_.add(call.page, std::make_shared<UpdateResource>(**release));
    call.responder->resolve(json::dump(check_answer(rid, **release)));
  });
}

void UpdaterCommands::download(const shell::Call& call) { run_steps(call, Steps::download); }
void UpdaterCommands::install(const shell::Call& call) { run_steps(call, Steps::install); }
void UpdaterCommands::download_and_install(const shell::Call& call) {
  run_steps(call, Steps::both);
}

void UpdaterCommands::run_steps(const shell::Call& call, Steps steps) {
  if (!updater_) return call.responder->reject(settings_error_);
  app_.runtime().spawn_blocking(
      [this, call = shell::Call(call), steps, updater = updater_]() mutable {
        if (auto s = shell::read_payload(call); !s) return call.responder->reject(s.error());
        auto rid = rid_arg(call.payload.json.object);
        auto update = rid ? resources_.get<UpdateResource>(call.page, *rid) : nullptr;
        if (!update) return call.responder->reject("the update resource id is invalid");
        std::lock_guard busy(update->busy);
        bool installs = steps != Steps::download;
        if (installs)
          if (auto s = updater->check_installable(); !s) return call.responder->reject(s.error());
        if (steps != Steps::install && !update->staged) {
          shell::Runtime::Waiting waiting(app_.runtime());
          ProgressEvents events(app_, *rid);
          auto staged = updater->download(
              update->release, [&events](std::uint64_t chunk, std::optional<std::uint64_t> length) {
                events.on_piece(chunk, length);
              });
          if (!staged) return call.responder->reject(staged.error());
          events.finish();
          update->staged = std::move(*staged);
        }
        if (installs) {
          if (!update->staged) return call.responder->reject("the update has not been downloaded");
          auto installed = updater->install(update->release, *update->staged);
          update->staged.reset();  // verified again or used up either way
          if (!installed) return call.responder->reject(installed.error());
        }
        call.responder->resolve("null");
      });
}

shell::Plugin make_updater_plugin(shell::App& app, shell::ResourceTable& resources) {
  auto commands = std::make_shared<UpdaterCommands>(app, resources);
  shell::Plugin p{"updater", {}};
  p.operations["check"] = [commands](const shell::Call& call) { commands->check(call); };
  p.operations["download"] = [commands](const shell::Call& call) { commands->download(call); };
  p.operations["install"] = [commands](const shell::Call& call) { commands->install(call); };
  p.operations["download_and_install"] = [commands](const shell::Call& call) {
    commands->download_and_install(call);
  };
  p.configure = [commands](const json::Json& settings) { commands->configure(settings); };
  return p;
}

}  // namespace vorda::updater
