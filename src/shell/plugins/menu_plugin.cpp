// Menus are kept as the pages' data. This platform's windows carry no menu bar and the pages
// open no native popups: set_as_*_menu and popup are accepted and change nothing (the macOS-only
// ones likewise).

#include <fmt/format.h>

#include <atomic>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/menu_items.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

// The items live in the resource table under the page that made them; menus hold further pointers
// to them, and last_id makes up ids.
struct Menus {
  ResourceTable& resources;
  std::atomic<std::uint64_t> last_id{0};
};

// Finds an item of the calling page, or null. [7, "Check"] and a bare 7 both look up 7; an empty
// list is taken as the reference itself and fails the number test, as do negative numbers and
// texts.
std::shared_ptr<MenuItem> item_of(ResourceTable& resources, const OperationCall& c,
                                  const json::Json& reference) {
  // [rid, kind] or a bare rid.
  const json::Json& rid = reference.is_array() && !reference.empty() ? reference[0] : reference;
  if (!rid.is_number_unsigned()) return nullptr;
  return resources.get<MenuItem>(c.call.page, static_cast<ResourceId>(rid.get<std::uint64_t>()));
}

// The items named by the call's `items` (or `item`), each [rid, kind].
Result<std::vector<std::pair<ResourceId, std::shared_ptr<MenuItem>>>> items_of(
    ResourceTable& resources, const OperationCall& c) {
  // All or nothing: one reference that is not found fails the call, so add_items never inserts
  // part of a list.
  std::vector<std::pair<ResourceId, std::shared_ptr<MenuItem>>> out;
  json::Json list = c.args.get("items");
  // Without `items` the single `item` becomes a list of one; when that is missing too, the list
  // holds a null, which fails below as not found.
  if (list.is_null()) list = json::Json::array({c.args.get("item")});
  if (!list.is_array()) return err("items must be a list of [rid, kind]");
  for (const auto& reference : list) {
    auto item = item_of(resources, c, reference);
    if (!item) return err(fmt::format("menu item {} not found", json::dump(reference)));
    const json::Json& rid = reference.is_array() ? reference[0] : reference;
    out.emplace_back(static_cast<ResourceId>(rid.get<std::uint64_t>()), std::move(item));
  }
  return out;
}

// A new item of the page from its options; its reference.
json::Json create(Menus& menus, const OperationCall& c, std::string kind,
                  const args::Args& options) {
  auto item = std::make_shared<MenuItem>();
  item->kind = std::move(kind);
  // The counter advances even when the page gives an id, as the fallback is built before the call:
  // if the first item brings its own id and the second none, the second is "menu-item-2".
  item->id = options.text_or("id", fmt::format("menu-item-{}", ++menus.last_id));
  item->text = options.text_or("text", "");
  item->accelerator = options.text_or("accelerator", "");
  item->enabled = options.boolean_or("enabled", item->enabled);
  item->checked = options.boolean_or("checked", item->checked);
  if (options.has("icon")) item->icon = options.get("icon");
  // Added once its fields are filled, so that no other call can find a half-made item.
  ResourceId rid = menus.resources.add(c.call.page, item);
  return item_reference(rid, *item);
}

Result<Reply> make_new(Menus& menus, OperationCall& c) {
  const auto options = c.args.object("options");
  auto reference = create(menus, c, c.args.text_or("kind", "Menu"), options);
  // Items given with the options join the new menu at once.
  if (options.has("items")) {
    // create gives back only the reference, so the menu is fetched again by its number. Unlike in
    // items_of, a child that is not found is left out and the menu is still made.
    auto menu = menus.resources.get<MenuItem>(c.call.page, reference[0].get<ResourceId>());
    for (const auto& child : options.get("items"))
      if (auto item = item_of(menus.resources, c, child))
        menu->items.emplace_back(
            child.is_array() ? child[0].get<ResourceId>() : child.get<ResourceId>(), item);
  }
  return reply(json::Json::array({reference[0], reference[2]}));
}

Result<Reply> create_default(Menus& menus, OperationCall& c) {
  auto reference = create(menus, c, "Menu", args::Args());
  return reply(json::Json::array({reference[0], reference[2]}));
}

// An operation on the call's item; menus only hold others.
std::shared_ptr<MenuItem> target_of(Menus& menus, const OperationCall& c) {
  auto rid = resource_number(c.args.get("rid"));
  return rid ? menus.resources.get<MenuItem>(c.call.page, *rid) : nullptr;
}

using MenuBody = Result<Reply> (*)(Menus& menus, MenuItem& menu, OperationCall& c);

// An operation on the call's menu, which must be one: the body takes the menu's lock itself,
// after it has read what it needs of the call.
template <MenuBody kBody>
Result<Reply> on_menu(Menus& menus, OperationCall& c) {
  auto menu = target_of(menus, c);
  if (!menu || (menu->kind != "Menu" && menu->kind != "Submenu"))
    return unknown_resource(c.args.get("rid"));
  // The local pointer keeps the menu alive through the body, even if the page's resource goes away
  // meanwhile.
  return kBody(menus, *menu, c);
}

// Adding items: at the end, at the start, or at a position.
Result<Reply> add_items(Menus& menus, MenuItem& menu, OperationCall& c, long position) {
  // Looked up before the lock is taken, so a failure leaves the menu as it was.
  VORDA_TRY(items, items_of(menus.resources, c));
  std::lock_guard lock(menu.mutex);
  long size = static_cast<long>(menu.items.size());
  // Anything outside the list means the end: with 3 items, -1 and 7 both become 3, while 0 to 3
  // stay. The given items keep their order, and an item already in the menu is entered again.
  if (position < 0 || position > size) position = size;
  menu.items.insert(menu.items.begin() + position, items->begin(), items->end());
  return reply_null();
}

Result<Reply> append(Menus& menus, MenuItem& menu, OperationCall& c) {
  return add_items(menus, menu, c, -1);
}
Result<Reply> prepend(Menus& menus, MenuItem& menu, OperationCall& c) {
  return add_items(menus, menu, c, 0);
}
Result<Reply> insert(Menus& menus, MenuItem& menu, OperationCall& c) {
  auto at = c.args.optional_unsigned("position");
  return add_items(menus, menu, c, at ? static_cast<long>(*at) : -1);
}

Result<Reply> remove(Menus& menus, MenuItem& menu, OperationCall& c) {
  auto item = item_of(menus.resources, c, c.args.get("item"));
  std::lock_guard lock(menu.mutex);
  // Entries are compared by object, so each entry of the item goes, also when it was added twice.
  // An item not found is null, which equals no entry. The item stays a resource of the page.
  std::erase_if(menu.items, [&](const auto& entry) { return entry.second == item; });
  return reply_null();
}

Result<Reply> remove_at(Menus&, MenuItem& menu, OperationCall& c) {
  auto at = c.args.optional_unsigned("position");
  std::lock_guard lock(menu.mutex);
  // A missing position or one past the last entry removes nothing and answers null; with 2 items
  // only 0 and 1 count.
  if (!at || *at >= menu.items.size()) return reply_null();
  // Copied before the erase, which destroys the entry the reply is made from.
  auto removed = menu.items[*at];
  menu.items.erase(menu.items.begin() + static_cast<long>(*at));
  return reply(item_reference(removed.first, *removed.second));
}

Result<Reply> items(Menus&, MenuItem& menu, OperationCall&) {
  std::lock_guard lock(menu.mutex);
  json::Json out = json::Json::array();
  for (const auto& [rid, item] : menu.items) out.push_back(item_reference(rid, *item));
  return reply(out);
}

Result<Reply> get(Menus&, MenuItem& menu, OperationCall& c) {
  auto id = c.args.text_or("id", "");
  std::lock_guard lock(menu.mutex);
  // Only direct entries are searched, not those of submenus, and the first match wins, as pages
  // may give two items the same id.
  for (const auto& [rid, item] : menu.items)
    if (item->id == id) return reply(item_reference(rid, *item));
  return reply_null();
}

// One item's fields: read and written under the item's lock.
using Field = json::Json (*)(MenuItem& item, const args::Args& args);

template <Field kField>
Result<Reply> on_item(Menus& menus, OperationCall& c) {
  auto item = target_of(menus, c);
  if (!item) return unknown_resource(c.args.get("rid"));
  // Held while kField runs, so a field function must not lock the item again: std::mutex is not
  // recursive.
  std::lock_guard lock(item->mutex);
  return reply(kField(*item, c.args));
}

json::Json text(MenuItem& i, const args::Args&) { return i.text; }
json::Json set_text(MenuItem& i, const args::Args& a) {
  i.text = a.text_or("text", "");
  return nullptr;
}
json::Json is_enabled(MenuItem& i, const args::Args&) { return i.enabled; }
json::Json set_enabled(MenuItem& i, const args::Args& a) {
  // A missing flag keeps the present value, whereas set_text and set_accelerator empty theirs when
  // the text is missing.
  i.enabled = a.boolean_or("enabled", i.enabled);
  return nullptr;
}
json::Json is_checked(MenuItem& i, const args::Args&) { return i.checked; }
json::Json set_checked(MenuItem& i, const args::Args& a) {
  i.checked = a.boolean_or("checked", i.checked);
  return nullptr;
}
json::Json set_accelerator(MenuItem& i, const args::Args& a) {
  i.accelerator = a.text_or("accelerator", "");
  return nullptr;
}
json::Json set_icon(MenuItem& i, const args::Args& a) {
  i.icon = a.get("icon");
  return nullptr;
}
// Changes nothing, but on_item has looked up the item first, so an unknown `rid` still fails.
json::Json accept(MenuItem&, const args::Args&) { return nullptr; }

using namespace shorthand;

const RecordSpec kOptions{"options",
                          {given_text("id"),
                           given_text("text"),
                           given_text("accelerator"),
                           given_flag("enabled"),
                           given_flag("checked"),
                           any("icon"),
                           {"items", args::Type::Array, true, nullptr, true}}};
const FieldSpec kItem = given_resource();
const FieldSpec kItems = any("items");
// Offered beside `items`, since items_of falls back to it; remove knows only this one.
const FieldSpec kOneItem = any("item");

const OperationRow<Menus> kRows[] = {
    {"new", {given_text("kind"), given_options("options", kOptions)}, kMain, make_new},
    {"create_default", {}, kMain, create_default},
    {"append", {kItem, kItems, kOneItem}, kMain, on_menu<append>},
    {"prepend", {kItem, kItems, kOneItem}, kMain, on_menu<prepend>},
    {"insert", {kItem, kItems, kOneItem, given_count("position")}, kMain, on_menu<insert>},
    {"remove", {kItem, kOneItem}, kMain, on_menu<remove>},
    {"remove_at", {kItem, given_count("position")}, kMain, on_menu<remove_at>},
    {"items", {kItem}, kMain, on_menu<items>},
    {"get", {kItem, given_text("id")}, kMain, on_menu<get>},
    {"text", {kItem}, kMain, on_item<text>},
    {"set_text", {kItem, given_text("text")}, kMain, on_item<set_text>},
    {"is_enabled", {kItem}, kMain, on_item<is_enabled>},
    {"set_enabled", {kItem, given_flag("enabled")}, kMain, on_item<set_enabled>},
    {"is_checked", {kItem}, kMain, on_item<is_checked>},
    {"set_checked", {kItem, given_flag("checked")}, kMain, on_item<set_checked>},
    {"set_accelerator", {kItem, given_text("accelerator")}, kMain, on_item<set_accelerator>},
    {"set_icon", {kItem, any("icon")}, kMain, on_item<set_icon>},
    {"popup", {kItem}, kMain, on_item<accept>},
    {"set_as_app_menu", {kItem}, kMain, on_item<accept>},
    {"set_as_window_menu", {kItem}, kMain, on_item<accept>},
    {"set_as_help_menu_for_nsapp", {kItem}, kMain, on_item<accept>},
    {"set_as_windows_menu_for_nsapp", {kItem}, kMain, on_item<accept>},
};

}  // namespace

json::Json item_reference(ResourceId rid, const MenuItem& item) {
  // The order matters: item_of takes the number from the front, and make_new picks the first and
  // third parts. No lock is taken, as no operation here changes kind or id once create has set
  // them.
  return json::Json::array({rid, item.kind, item.id});
}

Plugin make_menu_plugin(ResourceTable& resources) {
  // Made whole by its braces: the atomic counter lets the state be neither copied nor moved.
  return {"menu", operations_of(std::shared_ptr<Menus>(new Menus{resources}), kRows)};
}

}  // namespace vorda::shell::plugins
