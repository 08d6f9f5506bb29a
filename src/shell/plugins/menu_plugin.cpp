// Menus are kept as the pages' data. This platform's windows carry no menu bar and the pages
// open no native popups: set_as_*_menu and popup are accepted and change nothing (the macOS-only
// ones likewise).

#include <fmt/format.h>

#include <atomic>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/menu_items.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {
namespace {

std::shared_ptr<MenuItem> item_of(ResourceTable& resources, const Call& call,
                                  const json::Json& reference) {
  // [rid, kind] or a bare rid.
  const json::Json& rid = reference.is_array() && !reference.empty() ? reference[0] : reference;
  if (!rid.is_number_unsigned()) return nullptr;
  return resources.get<MenuItem>(call.page, static_cast<ResourceId>(rid.get<std::uint64_t>()));
}

std::shared_ptr<MenuItem> target_of(ResourceTable& resources, const Call& call) {
  auto rid = rid_arg(call);
  return rid ? resources.get<MenuItem>(call.page, *rid) : nullptr;
}

// The call's menu (or submenu): one that holds items.
std::shared_ptr<MenuItem> menu_of(ResourceTable& resources, const Call& call) {
  auto menu = target_of(resources, call);
  return menu && (menu->kind == "Menu" || menu->kind == "Submenu") ? menu : nullptr;
}

// The items named by the call's `items` (or `item`), each [rid, kind].
Result<std::vector<std::pair<ResourceId, std::shared_ptr<MenuItem>>>> items_arg(
    ResourceTable& resources, const Call& call) {
  std::vector<std::pair<ResourceId, std::shared_ptr<MenuItem>>> out;
  json::Json list = value_arg(call, "items");
  if (list.is_null()) list = json::Json::array({value_arg(call, "item")});
  if (!list.is_array()) return err("items must be a list of [rid, kind]");
  for (const auto& reference : list) {
    auto item = item_of(resources, call, reference);
    if (!item) return err(fmt::format("menu item {} not found", json::dump(reference)));
    const json::Json& rid = reference.is_array() ? reference[0] : reference;
    out.emplace_back(static_cast<ResourceId>(rid.get<std::uint64_t>()), std::move(item));
  }
  return out;
}

}  // namespace

json::Json item_reference(ResourceId rid, const MenuItem& item) {
  return json::Json::array({rid, item.kind, item.id});
}

Plugin make_menu_plugin(ResourceTable& resources) {
  Plugin p{"menu", {}};
  auto last_id = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto create = [&resources, last_id](const Call& call, std::string kind, const json::Json& o) {
    auto item = std::make_shared<MenuItem>();
    item->kind = std::move(kind);
    auto text = [&o](const char* key, std::string fallback) {
      auto it = o.find(key);
      return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    item->id = text("id", fmt::format("menu-item-{}", ++*last_id));
    item->text = text("text", "");
    item->accelerator = text("accelerator", "");
    if (auto e = o.find("enabled"); e != o.end() && e->is_boolean()) item->enabled = *e;
    if (auto c = o.find("checked"); c != o.end() && c->is_boolean()) item->checked = *c;
    if (auto i = o.find("icon"); i != o.end()) item->icon = *i;
    ResourceId rid = resources.add(call.page, item);
    return item_reference(rid, *item);
  };
  p.operations["new"] = [&resources, create](const Call& call) {
    auto options = value_arg(call, "options");
    if (!options.is_object()) options = json::Json::object();
    auto reference = create(call, text_arg(call, "kind", "Menu"), options);
    // Items given with the options join the new menu at once.
    if (auto items = options.find("items"); items != options.end() && items->is_array()) {
      auto menu = resources.get<MenuItem>(call.page, reference[0].get<ResourceId>());
      for (const auto& child : *items)
        if (auto item = item_of(resources, call, child))
          menu->items.emplace_back(
              child.is_array() ? child[0].get<ResourceId>() : child.get<ResourceId>(), item);
    }
    answer(call, json::Json::array({reference[0], reference[2]}));
  };
  p.operations["create_default"] = [create](const Call& call) {
    auto reference = create(call, "Menu", json::Json::object());
    answer(call, json::Json::array({reference[0], reference[2]}));
  };

  // An operation on the call's menu, which must be one: the body takes the menu's lock itself,
  // after it has read what it needs of the call.
  auto on_menu = [&resources](auto body) -> PluginOperation {
    return [&resources, body](const Call& call) {
      auto menu = menu_of(resources, call);
      if (!menu) return call.responder->reject(unknown_resource_text(call));
      body(call, *menu);
    };
  };

  // Adding items: at the end, at the start, or at a position.
  auto add_items = [&resources](const Call& call, MenuItem& menu, long position) {
    auto items = items_arg(resources, call);
    if (!items) return call.responder->reject(items.error());
    std::lock_guard lock(menu.mutex);
    long size = static_cast<long>(menu.items.size());
    if (position < 0 || position > size) position = size;
    menu.items.insert(menu.items.begin() + position, items->begin(), items->end());
    answer(call, nullptr);
  };
  p.operations["append"] =
      on_menu([add_items](const Call& call, MenuItem& menu) { add_items(call, menu, -1); });
  p.operations["prepend"] =
      on_menu([add_items](const Call& call, MenuItem& menu) { add_items(call, menu, 0); });
  p.operations["insert"] = on_menu([add_items](const Call& call, MenuItem& menu) {
    auto at = value_arg(call, "position");
    add_items(call, menu, at.is_number_unsigned() ? at.get<long>() : -1);
  });
  p.operations["remove"] = on_menu([&resources](const Call& call, MenuItem& menu) {
    auto item = item_of(resources, call, value_arg(call, "item"));
    std::lock_guard lock(menu.mutex);
    std::erase_if(menu.items, [&](const auto& entry) { return entry.second == item; });
    answer(call, nullptr);
  });
  p.operations["remove_at"] = on_menu([](const Call& call, MenuItem& menu) {
    auto at = value_arg(call, "position");
    std::lock_guard lock(menu.mutex);
    if (!at.is_number_unsigned() || at.get<std::size_t>() >= menu.items.size())
      return answer(call, nullptr);
    auto removed = menu.items[at.get<std::size_t>()];
    menu.items.erase(menu.items.begin() + at.get<long>());
    answer(call, item_reference(removed.first, *removed.second));
  });
  p.operations["items"] = on_menu([](const Call& call, MenuItem& menu) {
    std::lock_guard lock(menu.mutex);
    json::Json out = json::Json::array();
    for (const auto& [rid, item] : menu.items) out.push_back(item_reference(rid, *item));
    answer(call, out);
  });
  p.operations["get"] = on_menu([](const Call& call, MenuItem& menu) {
    auto id = text_arg(call, "id");
    std::lock_guard lock(menu.mutex);
    for (const auto& [rid, item] : menu.items)
      if (item->id == id) return answer(call, item_reference(rid, *item));
    answer(call, nullptr);
  });

  // One item's fields: read and written under the item's lock.
  using Field = std::function<json::Json(MenuItem&, const Call&)>;
  const std::pair<const char*, Field> fields[] = {
      {"text", [](MenuItem& i, const Call&) -> json::Json { return i.text; }},
      {"set_text",
       [](MenuItem& i, const Call& c) -> json::Json {
         i.text = text_arg(c, "text");
         return nullptr;
       }},
      {"is_enabled", [](MenuItem& i, const Call&) -> json::Json { return i.enabled; }},
      {"set_enabled",
       [](MenuItem& i, const Call& c) -> json::Json {
         i.enabled = bool_arg(c, "enabled", i.enabled);
         return nullptr;
       }},
      {"is_checked", [](MenuItem& i, const Call&) -> json::Json { return i.checked; }},
      {"set_checked",
       [](MenuItem& i, const Call& c) -> json::Json {
         i.checked = bool_arg(c, "checked", i.checked);
         return nullptr;
       }},
      {"set_accelerator",
       [](MenuItem& i, const Call& c) -> json::Json {
         i.accelerator = text_arg(c, "accelerator");
         return nullptr;
       }},
      {"set_icon",
       [](MenuItem& i, const Call& c) -> json::Json {
         i.icon = value_arg(c, "icon");
         return nullptr;
       }},
  };
  for (const auto& [name, field] : fields) {
    p.operations[name] = [&resources, field = field](const Call& call) {
      auto item = target_of(resources, call);
      if (!item) return call.responder->reject(unknown_resource_text(call));
      std::lock_guard lock(item->mutex);
      answer(call, field(*item, call));
    };
  }
  for (const char* name : {"popup", "set_as_app_menu", "set_as_window_menu",
                           "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
    p.operations[name] = [&resources](const Call& call) {
      if (!target_of(resources, call)) return call.responder->reject(unknown_resource_text(call));
      answer(call, nullptr);
    };
  }
  return p;
}

}  // namespace vorda::shell::plugins
