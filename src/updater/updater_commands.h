#pragma once
// The updater plugin's operations as pages call them: check, download, install and
// download_and_install. The release a check finds is a resource of the calling page; the work
// runs on the runtime's blocking pool and answers through the call's responder. Download
// progress goes out as "updater://download-progress" events:
// {rid, event: "Started" | "Progress" | "Finished", data: {contentLength} | {chunkLength}}.

#include <memory>

#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/plugin_host.h"
#include "shell/resources.h"
#include "support/json.h"

namespace vorda::updater {

class Updater;

class UpdaterCommands {
 public:
  UpdaterCommands(shell::App& app, shell::ResourceTable& resources);
  ~UpdaterCommands();

  // The plugin's settings, handed over once before the first call.
  void configure(const json::Json& settings);

  void check(const shell::Call& call);
  void download(const shell::Call& call);
  void install(const shell::Call& call);
  void download_and_install(const shell::Call& call);

 private:
  enum class Steps { download, install, both };
  void run_steps(const shell::Call& call, Steps steps);

  shell::App& app_;
  shell::ResourceTable& resources_;
  std::shared_ptr<const Updater> updater_;
  std::string settings_error_ = "the updater has no settings";
};

// The plugin that start-up installs: check, download, install and download_and_install, with
// its settings through the plugin's configure step.
shell::Plugin make_updater_plugin(shell::App& app, shell::ResourceTable& resources);

}  // namespace vorda::updater
