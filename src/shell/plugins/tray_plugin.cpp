// The tray icon of the configuration, as pages reach it: found by its id, given a tooltip or a
// menu that a page built. This platform shows that one icon only: `new` answers it for its own
// id and refuses another, and removing it leaves it (it is the way back to a hidden window).

#include <fmt/format.h>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/menu_items.h"
#include "shell/plugins/plugin_args.h"
#include "shell/tray.h"

namespace vorda::shell::plugins {
namespace {

constexpr const char* kTrayId = "main";

struct TrayHandle : Resource {
  std::string id;
};

}  // namespace

Plugin make_tray_plugin(Shell& shell, ResourceTable& resources) {
  Plugin p{"tray", {}};
  auto handle_for = [&shell, &resources](const Call& call, const std::string& id) -> json::Json {
    if (!shell.tray(id)) return nullptr;
    auto handle = std::make_shared<TrayHandle>();
    handle->id = id;
    return json::Json::array({resources.add(call.page, handle), id});
  };
  p.operations["get_by_id"] = [handle_for](const Call& call) {
    auto found = handle_for(call, text_arg(call, "id"));
    answer(call, found.is_null() ? json::Json() : found[0]);
  };
  p.operations["new"] = [handle_for](const Call& call) {
    auto options = value_arg(call, "options");
    std::string id = kTrayId;
    if (options.is_object())
      if (auto it = options.find("id"); it != options.end() && it->is_string()) id = *it;
    auto found = handle_for(call, id);
    if (found.is_null())
      return call.responder->reject(fmt::format(
          "tray icon {} cannot be made: this platform shows the icon {} only", id, kTrayId));
    answer(call, found);
  };
  p.operations["remove_by_id"] = [](const Call& call) { answer(call, nullptr); };

  // The operations on an icon that a page holds.
  using TrayOperation = std::function<void(Tray&, const Call&)>;
  auto on_tray = [&shell, &resources](TrayOperation operation) -> PluginOperation {
    return [&shell, &resources, operation = std::move(operation)](const Call& call) {
      auto rid = rid_arg(call);
      auto handle = rid ? resources.get<TrayHandle>(call.page, *rid) : nullptr;
      Tray* tray = handle ? shell.tray(handle->id) : nullptr;
      if (!tray) return call.responder->reject(unknown_resource_text(call));
      operation(*tray, call);
      answer(call, nullptr);
    };
  };
  p.operations["set_tooltip"] =
      on_tray([](Tray& tray, const Call& call) { tray.set_tooltip(text_arg(call, "tooltip")); });
  p.operations["set_show_menu_on_left_click"] = on_tray([](Tray& tray, const Call& call) {
    tray.set_show_menu_on_left_click(bool_arg(call, "onLeft", true));
  });
  p.operations["set_menu"] = on_tray([&resources](Tray& tray, const Call& call) {
    auto menu = value_arg(call, "menu");
    std::vector<TrayMenuItem> items;
    if (menu.is_array() && !menu.empty() && menu[0].is_number_unsigned()) {
      if (auto m = resources.get<MenuItem>(call.page, menu[0].get<ResourceId>())) {
        std::lock_guard lock(m->mutex);
        for (const auto& [rid, item] : m->items) items.push_back({item->id, item->text});
      }
    }
    tray.set_menu(std::move(items));
  });
  // The icon keeps its image, title and visibility: the desktop's tray shows the configured
  // icon as it is (templates and a temporary folder for icon files mean nothing here).
  for (const char* name : {"set_icon", "set_title", "set_visible", "set_icon_as_template",
                           "set_icon_with_as_template", "set_temp_dir_path"})
    p.operations[name] = on_tray([](Tray&, const Call&) {});
  return p;
}

}  // namespace vorda::shell::plugins
