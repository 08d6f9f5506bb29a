#include "main/app_main.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/context.h"
#include "main/dispatcher.h"
#include "main/localfile.h"
#include "main/setup_app.h"
#include "main/startup_states.h"
#include "main/window_commands.h"
#include "main/window_events.h"
#include "shell/autostart_xdg.h"
#include "shell/credential_store_libsecret.h"
#include "shell/folders.h"
#include "shell/gtk/plugins.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/plugins/core_plugins.h"
#include "shell/process_control.h"
#include "support/identity.h"
#include "support/logging.h"
#include "updater/restart_program.h"
#include "updater/updater_commands.h"

namespace vorda::startup {
namespace {

constexpr std::size_t kContextStackBytes = 8388608;  // 8 MiB

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  log::get()->flush();
  _exit(101);
}

struct ContextJob {
  config::EmbeddedAssets assets;
  std::optional<config::Context> context;
};

void* context_thread_body(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(config::generate_context(job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 e.what());
    std::fflush(stderr);
    _exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::fflush(stderr);
    _exit(101);
  }
  return nullptr;
}

// The configuration is built on a thread with a large stack; the main thread waits for it.
config::Context build_context(config::EmbeddedAssets assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void add_plugin(shell::gtk::PluginHost& host, shell::gtk::Plugin plugin) {
  if (auto s = host.add(std::move(plugin)); !s)
    stop(fmt::format("error while running {}: {}", identity::kProductName, s.error()));
}

}  // namespace

int app_main(int argc, char** argv) {
  // 1, 2: logging and the start line.
  log::init_from_environment();
  log::get()->info("Starting {} Desktop v{}", identity::kProductName, identity::kVersion);

  // 3: the shell. The command line is read only for accepting an automation session, and for
  // a log-on start (`--minimized`) that finds the program running, which it leaves as it is.
  std::vector<std::string> args(argv, argv + argc);
  auto has = [&args](std::string_view flag) {
    return std::find(args.begin() + 1, args.end(), flag) != args.end();
  };
  // A version of an installed tarball starts again as the version `current` names, whether by a
  // restart or with the log-on: its own folder goes at the next update but one.
  auto folders = shell::folders_from_environment();
  const auto installation = updater::layout_for(folders);
  shell::gtk::GtkShellOptions options{
      std::move(folders),
      shell::make_libsecret_store(),
      shell::make_xdg_autostart(identity::kIdentifier, identity::kProductName,
                                updater::restart_program(installation, shell::running_program())),
      args,
      has("--automation"),
      has("--minimized"),
      [installation] { return updater::restart_program(installation); }};
  shell::gtk::GtkShell shell(std::move(options));
  shell::Runtime runtime;
  shell::App app(shell, runtime);

  // 4: the ten plugins, in their order; then the shell's core. The pages' resources (an open
  // file, a fetch, a found update) are the shell's, each kept for the page that made it. The
  // file-system and HTTP scopes come with the context (step 9), before any page can call.
  auto& resources = shell.resources();
  const auto program = shell::plugins::program_folders();
  SetOnce<shell::plugins::FsScope> fs_scope;
  SetOnce<shell::plugins::UrlScope> http_scope;
  shell::gtk::PluginHost plugins(&app.main_side());
  add_plugin(plugins, shell::gtk::make_links_plugin());
  add_plugin(plugins, shell::gtk::make_dialog_plugin(shell));
  add_plugin(plugins, shell::gtk::make_fs_plugin(fs_scope, runtime, resources));
  add_plugin(plugins, shell::gtk::make_http_plugin(http_scope, runtime, resources));
  add_plugin(plugins, shell::gtk::make_notification_plugin(shell));
  add_plugin(plugins, updater::make_updater_plugin(app, resources));
  add_plugin(plugins, shell::plugins::make_os_plugin());
  add_plugin(plugins, shell::gtk::make_process_plugin(shell));
  add_plugin(plugins,
             shell::plugins::make_store_plugin(shell.folders().config, resources, runtime));
  add_plugin(plugins, shell::plugins::make_autostart_plugin(shell));
  add_plugin(plugins, shell::plugins::make_app_plugin(program));
  add_plugin(plugins, shell::plugins::make_event_plugin(app));
  add_plugin(plugins, shell::plugins::make_path_plugin(shell.folders(), program));
  add_plugin(plugins, shell::plugins::make_resources_plugin(resources));
  add_plugin(plugins, shell::plugins::make_menu_plugin(resources));
  add_plugin(plugins, shell::plugins::make_tray_plugin(shell, resources));
  add_plugin(plugins, shell::gtk::make_window_plugin(shell));
  add_plugin(plugins, shell::gtk::make_webview_plugin(shell));
  // Until the file-system scope is applied to images too, no path is in scope for them.
  add_plugin(plugins, shell::gtk::make_image_plugin(resources, runtime, [](std::string_view path) {
               return Result<std::filesystem::path>(err(fmt::format("forbidden path: {}", path)));
             }));
  shell.set_plugins(&plugins);

  // 5: the managed states.
  register_startup_states(app);

  // 6: the localfile scheme.
  shell.set_scheme_handler("localfile", [&app](const shell::SchemeRequest& request) {
    return handle_localfile_request(app, request);
  });

  // 7: set-up handler (run below), window-event handler, dispatcher.
  shell.set_window_event_handler(on_window_event);
  shell.set_second_start_handler([&app] { window_commands::on_second_start(app); });
  commands::Dispatcher dispatcher(app);
  // The access decision has let the call through: one of the program's own commands.
  shell.set_ipc_handler([&dispatcher](shell::Call call) {
    auto responder = call.responder;
    std::string name = call.command;
    if (!dispatcher.invoke(std::move(call))) responder->reject(commands::command_not_found(name));
  });

  // 8, 9: the asset provider and the application context.
  config::Context context = build_context(config::EmbeddedAssets{});
  plugins.configure(context.plugin_settings);
  // The five HTTP commands share one record; the fetch's (id 1) stands for all of them.
  const auto& authority = context.shell.authority;
  fs_scope.set(shell::plugins::FsScope(
      authority.global_scopes.at("fs"),
      shell::plugins::BaseFolders::of(shell.folders(), program.program), &app.data_root_cell()));
  http_scope.set(shell::plugins::UrlScope(authority.command_scopes.at(1)));

  // 10: build and run.
  int code = shell.run(std::move(context.shell), [&app] { return setup_app(app); });
  log::get()->flush();
  std::fflush(nullptr);
  // Tasks may still run on the runtime's threads; the process ends without waiting for them.
  _exit(code);
}

}  // namespace vorda::startup
