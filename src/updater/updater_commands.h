#pragma once
// The updater plugin's operations as pages call them: check, download, install and
// download_and_install. The release a check finds is a resource of the calling page; the work
// runs on the runtime's blocking pool and answers through the call's responder. Download
// progress goes out as "updater://download-progress" events:
// {rid, event: "Started" | "Progress" | "Finished", data: {contentLength} | {chunkLength}}.

#include "shell/app.h"
#include "shell/plugin_host.h"
#include "shell/resources.h"

namespace vorda::updater {

// The plugin that start-up installs, with its settings through the plugin's configure step,
// handed over once before the first call; without them every operation answers why.
shell::Plugin make_updater_plugin(shell::App& app, shell::ResourceTable& resources);

}  // namespace vorda::updater
