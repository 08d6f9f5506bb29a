#include "shell/gtk/plugins.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/gtk/links.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/store_file.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/http_plugin.h"
#include "shell/updater/process_control.h"
#include "shell/updater/updater_commands.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

const json::Json& args_of(const Call& call) { return call.payload.json.object; }

// A text argument, or the fallback when it is missing or not a text.
std::string text_arg(const Call& call, const char* key, std::string fallback = {}) {
  const auto& args = args_of(call);
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

MessageKind kind_arg(const Call& call) {
  auto kind = text_arg(call, "kind", "info");
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* responder = static_cast<std::shared_ptr<Responder>*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    (*responder)->resolve("null");
  } else {
    (*responder)->reject(fmt::format("failed to show the notification: {}", error->message));
    g_error_free(error);
  }
  delete responder;
}

}  // namespace

Plugin make_links_plugin() {
  Plugin p{"shell", {}};
  p.operations["open"] = [](const Call& call) {
    if (auto opened = open_link(text_arg(call, "url")); !opened)
      call.responder->reject(opened.error());
    else
      call.responder->resolve("null");
  };
  return p;
}

Plugin make_dialog_plugin(GtkShell& shell) {
  Plugin p{"dialog", {}};
  p.operations["message"] = [&shell](const Call& call) {
    shell.dialogs().message(call.window_label, text_arg(call, "title", identity::kProductName),
                            text_arg(call, "message"), kind_arg(call),
                            [responder = call.responder] { responder->resolve("null"); });
  };
  p.operations["confirm"] = [&shell](const Call& call) {
    shell.dialogs().confirm(
        call.window_label, text_arg(call, "title", identity::kProductName),
        text_arg(call, "message"), kind_arg(call),
        [responder = call.responder](bool ok) { responder->resolve(ok ? "true" : "false"); });
  };
  return p;
}

Plugin make_notification_plugin() {
  Plugin p{"notification", {}};
  p.operations["notify"] = [](const Call& call) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      call.responder->reject(fmt::format("failed to show the notification: {}", error->message));
      g_error_free(error);
      return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    auto title = text_arg(call, "title"), body = text_arg(call, "body");
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", identity::kProductName, 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_notified, new std::shared_ptr<Responder>(call.responder));
    g_object_unref(bus);
  };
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

Plugin make_os_plugin() { return {"os", {}}; }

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

Plugin make_store_plugin(std::filesystem::path folder) {
  Plugin p{"store", {}};
  auto file_of = [folder](const Call& call) -> Result<std::filesystem::path> {
    auto name = text_arg(call, "file", "store.json");
    if (!valid_store_name(name)) return err(fmt::format("invalid store file name {}", name));
    return folder / name;
  };
  p.operations["get"] = [file_of](const Call& call) {
    auto file = file_of(call);
    if (!file) return call.responder->reject(file.error());
    auto store = read_store(*file);
    if (!store) return call.responder->reject(store.error());
    auto it = store->find(text_arg(call, "key"));
    call.responder->resolve(it == store->end() ? "null" : json::dump(*it));
  };
  p.operations["set"] = [file_of](const Call& call) {
    auto file = file_of(call);
    if (!file) return call.responder->reject(file.error());
    auto store = read_store(*file);
    if (!store) return call.responder->reject(store.error());
    const auto& args = args_of(call);
    auto value = args.find("value");
    (*store)[text_arg(call, "key")] = value == args.end() ? json::Json() : *value;
    if (auto s = write_store(*file, *store); !s) return call.responder->reject(s.error());
    call.responder->resolve("null");
  };
  return p;
}

Plugin make_autostart_plugin(Shell& shell) {
  Plugin p{"autostart", {}};
  p.operations["is_enabled"] = [&shell](const Call& call) {
    auto enabled = shell.autostart().is_enabled();
    if (!enabled) return call.responder->reject(enabled.error());
    call.responder->resolve(*enabled ? "true" : "false");
  };
  p.operations["enable"] = [&shell](const Call& call) {
    if (auto s = shell.autostart().enable(); !s) return call.responder->reject(s.error());
    call.responder->resolve("null");
  };
  return p;
}

Plugin make_fs_plugin(const SetOnce<plugins::FsScope>& scope, Runtime& runtime,
                      ResourceTable& resources) {
  return {"fs", plugins::fs_operations(scope, runtime, resources)};
}

Plugin make_http_plugin(const SetOnce<plugins::UrlScope>& scope, Runtime& runtime,
                        ResourceTable& resources) {
  return {"http", plugins::http_operations(scope, runtime, resources)};
}

Plugin make_empty_plugin(std::string name) { return {std::move(name), {}}; }

Plugin make_event_plugin(App& app) {
  Plugin p{"event", {}};
  p.operations["emit"] = [&app](const Call& call) {
    const auto& args = args_of(call);
    auto payload = args.find("payload");
    auto status =
        app.emit_event(text_arg(call, "event"), payload == args.end() ? json::Json() : *payload);
    if (!status) return call.responder->reject(status.error());
    call.responder->resolve("null");
  };
  return p;
}

}  // namespace vorda::shell::gtk
