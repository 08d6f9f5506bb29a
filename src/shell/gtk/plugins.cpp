#include "shell/gtk/plugins.h"

#include "shell/gtk/links.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/http_plugin.h"
#include "shell/plugins/message_buttons.h"
#include "shell/plugins/plugin_args.h"
#include "shell/updater/process_control.h"
#include "shell/updater/updater_commands.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

using plugins::answer;
using plugins::args_of;
using plugins::text_arg;
using plugins::value_arg;

MessageKind kind_arg(const Call& call) {
  auto kind = text_arg(call, "kind", "info");
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

// The `options` object of a call, or an empty one.
json::Json options_of(const Call& call) {
  auto options = value_arg(call, "options");
  return options.is_object() ? options : json::Json::object();
}

std::string text_in(const json::Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag_in(const json::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

FileChoice file_choice(const json::Json& options, bool save) {
  FileChoice choice;
  choice.save = save;
  choice.directory = flag_in(options, "directory");
  choice.multiple = flag_in(options, "multiple");
  choice.title = text_in(options, "title");
  choice.default_path = text_in(options, "defaultPath");
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      FileFilter filter{text_in(f, "name"), {}};
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
        for (const auto& e : *exts)
          if (e.is_string()) filter.extensions.push_back(e);
      choice.filters.push_back(std::move(filter));
    }
  }
  return choice;
}

// A notification as pages describe it: {title, body}, itself or under `options`. The desktop
// shows it or not: GNotification tells nothing back.
Status notify(GtkShell& shell, const json::Json& description) {
  const json::Json* d = &description;
  if (auto options = description.find("options");
      options != description.end() && options->is_object())
    d = &*options;
  return shell.notify(text_in(*d, "title"), text_in(*d, "body"));
}

}  // namespace

Plugin make_links_plugin() {
  Plugin p{"shell", {}};
  p.operations["open"] = [](const Call& call) {
    plugins::answer_status(call, open_link(text_arg(call, "path")));
  };
  return p;
}

Plugin make_dialog_plugin(GtkShell& shell) {
  Plugin p{"dialog", {}};
  p.operations["message"] = [&shell](const Call& call) {
    auto buttons = plugins::message_buttons(value_arg(call, "buttons"));
    auto answers = buttons.answers;
    auto closed = buttons.closed;
    shell.dialogs().ask(call.window_label, text_arg(call, "title", identity::kProductName),
                        text_arg(call, "message"), kind_arg(call), std::move(buttons.shown),
                        [responder = call.responder, answers, closed](int chosen) {
                          const auto& picked = chosen < 0 ? closed : answers[chosen];
                          responder->resolve(json::dump(json::Json(picked)));
                        });
  };
  auto chooser = [&shell](bool save) {
    return [&shell, save](const Call& call) {
      auto choice = file_choice(options_of(call), save);
      bool many = choice.multiple && !save;
      shell.dialogs().choose_files(
          call.window_label, std::move(choice),
          [responder = call.responder, many](std::vector<std::string> picked) {
            if (picked.empty()) return responder->resolve("null");
            responder->resolve(many ? json::dump(json::Json(picked))
                                    : json::dump(json::Json(picked.front())));
          });
    };
  };
  p.operations["open"] = chooser(false);
  p.operations["save"] = chooser(true);
  return p;
}

Plugin make_notification_plugin(GtkShell& shell) {
  Plugin p{"notification", {}};
  auto show = [&shell](const Call& call) {
    plugins::answer_status(call, notify(shell, args_of(call)));
  };
  p.operations["notify"] = show;
  p.operations["show"] = show;
  p.operations["batch"] = [&shell](const Call& call) {
    auto list = value_arg(call, "notifications");
    if (list.is_array())
      for (const auto& n : list)
        if (n.is_object())
          if (auto shown = notify(shell, n); !shown)
            log::get()->warn("{}", log::printable(shown.error()));
    answer(call, nullptr);
  };
  // The desktop shows every notification: there is no permission to ask for.
  p.operations["is_permission_granted"] = [](const Call& c) { answer(c, true); };
  for (const char* name : {"request_permission", "permission_state", "check_permissions"})
    p.operations[name] = [](const Call& c) { answer(c, "granted"); };
  // Shown notifications are the desktop's: none is pending or kept here.
  for (const char* name : {"get_active", "get_pending"})
    p.operations[name] = [](const Call& c) { answer(c, json::Json::array()); };
  // Channels, action types and listeners belong to other platforms.
  for (const char* name : {"cancel", "remove_active", "register_action_types", "register_listener",
                           "create_channel", "delete_channel", "list_channels"})
    p.operations[name] = [](const Call& c) { answer(c, nullptr); };
  return p;
}

Plugin make_updater_plugin(App& app, ResourceTable& resources) {
  auto commands = std::make_shared<updater::UpdaterCommands>(app, resources);
  Plugin p{"updater", {}};
  p.operations["check"] = [commands](const Call& call) { commands->check(call); };
  p.operations["download"] = [commands](const Call& call) { commands->download(call); };
  p.operations["install"] = [commands](const Call& call) { commands->install(call); };
  p.operations["download_and_install"] = [commands](const Call& call) {
    commands->download_and_install(call);
  };
  p.configure = [commands](const json::Json& settings) { commands->configure(settings); };
  return p;
}

Plugin make_process_plugin(Shell& shell) {
  Plugin p{"process", {}};
  p.operations["exit"] = [&shell](const Call& call) {
    auto code = updater::exit_code_arg(args_of(call));
    if (!code) return call.responder->reject(code.error());
    call.responder->resolve("null");
    shell.exit(*code);
  };
  p.operations["restart"] = [&shell](const Call&) { shell.restart(); };
  return p;
}

Plugin make_fs_plugin(const SetOnce<plugins::FsScope>& scope, Runtime& runtime,
                      ResourceTable& resources) {
  Plugin p{"fs", plugins::fs_operations(scope, runtime, resources)};
  p.reads_body_in_task = true;  // every operation runs off the main thread
  return p;
}

Plugin make_http_plugin(const SetOnce<plugins::UrlScope>& scope, Runtime& runtime,
                        ResourceTable& resources) {
  Plugin p{"http", plugins::http_operations(scope, runtime, resources)};
  p.reads_body_in_task = true;  // every operation runs off the main thread
  return p;
}

Plugin make_empty_plugin(std::string name) { return {std::move(name), {}}; }

}  // namespace vorda::shell::gtk
