#include "updater/updater_commands.h"

#include "shell/folders.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "shell/plugins/plugin_call.h"
#include "support/identity.h"
#include "updater/updater.h"

namespace vorda::updater {
namespace fs = std::filesystem;
namespace {

using shell::plugins::OperationCall;
using shell::plugins::OperationRow;
using shell::plugins::Reply;
using shell::plugins::reply;
using shell::plugins::reply_null;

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

// The plugin's state: the updater its settings make, or why there is none.
struct Updates {
  Updates(shell::App& a, shell::ResourceTable& r) : app(a), resources(r) {}
  shell::App& app;
  shell::ResourceTable& resources;
  // Set once, by the configure step before the first call; read-only after.
  std::shared_ptr<const Updater> updater;
  std::string settings_error = "the updater has no settings";
};

void configure(Updates& u, const json::Json& settings) {
  auto read = UpdaterSettings::from_json(settings);
  if (!read) {
    u.settings_error = read.error();
    return;
  }
  u.updater = std::make_shared<const Updater>(std::move(*read), environment_of(u.app));
}

Result<Reply> check(Updates& u, OperationCall& c) {
  if (!u.updater) return err(u.settings_error);
  shell::Runtime::Waiting waiting(u.app.runtime());
  VORDA_TRY(release, u.updater->check());
  if (!*release) return reply_null();
  auto rid = u.resources.add(c.call.page, std::make_shared<UpdateResource>(**release));
  return reply(check_answer(rid, **release));
}

enum class Steps { download, install, both };

// The steps on the release the page names: a package already downloaded is not fetched again,
// and an install uses up the downloaded package whether or not it succeeds.
template <Steps kSteps>
Result<Reply> run_steps(Updates& u, OperationCall& c) {
  if (!u.updater) return err(u.settings_error);
  // Pages give the number in any form; whatever names no release of theirs gets one answer.
  auto rid = shell::plugins::resource_number(c.args.get("rid"));
  auto update = rid ? u.resources.get<UpdateResource>(c.call.page, *rid) : nullptr;
  if (!update) return err("the update resource id is invalid");
  std::lock_guard busy(update->busy);
  constexpr bool kInstalls = kSteps != Steps::download;
  if constexpr (kInstalls)
    if (auto s = u.updater->check_installable(); !s) return std::move(s).take_error();
  if (kSteps != Steps::install && !update->staged) {
    shell::Runtime::Waiting waiting(u.app.runtime());
    ProgressEvents events(u.app, *rid);
    auto on_piece = [&events](std::uint64_t chunk, std::optional<std::uint64_t> length) {
      events.on_piece(chunk, length);
    };
    VORDA_TRY(staged, u.updater->download(update->release, on_piece));
    events.finish();
    update->staged = std::move(*staged);
  }
  if constexpr (kInstalls) {
    if (!update->staged) return err("the update has not been downloaded");
    auto installed = u.updater->install(update->release, *update->staged);
    update->staged.reset();  // verified again or used up either way
    if (!installed) return std::move(installed).take_error();
  }
  return reply_null();
}

using namespace shell::plugins::shorthand;

// Each waits on the network or the disk: all run on the blocking pool.
const OperationRow<Updates> kRows[] = {
    {"check", {}, kPool, check},
    {"download", {given_resource()}, kPool, run_steps<Steps::download>},
    {"install", {given_resource()}, kPool, run_steps<Steps::install>},
    {"download_and_install", {given_resource()}, kPool, run_steps<Steps::both>},
};

}  // namespace

shell::Plugin make_updater_plugin(shell::App& app, shell::ResourceTable& resources) {
  auto updates = std::make_shared<Updates>(app, resources);
  shell::Plugin p{"updater", shell::plugins::operations_of(updates, kRows, &app.runtime())};
  p.configure = [updates](const json::Json& settings) { configure(*updates, settings); };
  return p;
}

}  // namespace vorda::updater
