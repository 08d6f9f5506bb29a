// The tray icon of the configuration, as pages reach it: found by its id, given a tooltip or a
// menu that a page built. This platform shows that one icon only: `new` answers it for its own
// id and refuses another, and removing it leaves it (it is the way back to a hidden window).

#include <fmt/format.h>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/menu_items.h"
#include "shell/plugins/plugin_call.h"
#include "shell/tray.h"

namespace vorda::shell::plugins {
namespace {

constexpr const char* kTrayId = "main";

struct Trays {
  Shell& shell;
  ResourceTable& resources;
};

struct TrayHandle : Resource {
  std::string id;
};

// A handle of the page on the icon `id`, as [rid, id]; null when there is no such icon.
json::Json handle_for(Trays& trays, const OperationCall& c, const std::string& id) {
  if (!trays.shell.tray(id)) return nullptr;
  auto handle = std::make_shared<TrayHandle>();
  handle->id = id;
  return json::Json::array({trays.resources.add(c.call.page, handle), id});
}

Result<Reply> get_by_id(Trays& trays, OperationCall& c) {
  auto found = handle_for(trays, c, c.args.text_or("id", ""));
  return reply(found.is_null() ? json::Json() : found[0]);
}

Result<Reply> make_new(Trays& trays, OperationCall& c) {
  auto id = c.args.object("options").text_or("id", kTrayId);
  auto found = handle_for(trays, c, id);
  if (found.is_null())
    return err(fmt::format("tray icon {} cannot be made: this platform shows the icon {} only", id,
                           kTrayId));
  return reply(found);
}

Result<Reply> remove_by_id(Trays&, OperationCall&) { return reply_null(); }

using TrayBody = void (*)(Trays& trays, Tray& tray, OperationCall& c);

// An operation on an icon that the page holds.
template <TrayBody kBody>
Result<Reply> on_tray(Trays& trays, OperationCall& c) {
  auto rid = resource_number(c.args.get("rid"));
  auto handle = rid ? trays.resources.get<TrayHandle>(c.call.page, *rid) : nullptr;
  Tray* tray = handle ? trays.shell.tray(handle->id) : nullptr;
  if (!tray) return unknown_resource(c.args.get("rid"));
  kBody(trays, *tray, c);
  return reply_null();
}

void set_tooltip(Trays&, Tray& tray, OperationCall& c) {
  tray.set_tooltip(c.args.text_or("tooltip", ""));
}

void set_show_menu_on_left_click(Trays&, Tray& tray, OperationCall& c) {
  tray.set_show_menu_on_left_click(c.args.boolean_or("onLeft", true));
}

void set_menu(Trays& trays, Tray& tray, OperationCall& c) {
  const auto& menu = c.args.get("menu");
  std::vector<TrayMenuItem> items;
  if (menu.is_array() && !menu.empty() && menu[0].is_number_unsigned()) {
    if (auto m = trays.resources.get<MenuItem>(c.call.page, menu[0].get<ResourceId>())) {
      std::lock_guard lock(m->mutex);
      for (const auto& [rid, item] : m->items) items.push_back({item->id, item->text});
    }
  }
  tray.set_menu(std::move(items));
}

// The icon keeps its image, title and visibility: the desktop's tray shows the configured icon
// as it is (templates and a temporary folder for icon files mean nothing here).
void keep(Trays&, Tray&, OperationCall&) {}

using namespace shorthand;

const RecordSpec kOptions{"options", {given_text("id")}};
const FieldSpec kIcon = given_resource();

const OperationRow<Trays> kRows[] = {
    {"get_by_id", {given_text("id")}, kMain, get_by_id},
    {"new", {given_options("options", kOptions)}, kMain, make_new},
    {"remove_by_id", {}, kMain, remove_by_id},
    {"set_tooltip", {kIcon, given_text("tooltip")}, kMain, on_tray<set_tooltip>},
    {"set_show_menu_on_left_click",
     {kIcon, given_flag("onLeft")},
     kMain,
     on_tray<set_show_menu_on_left_click>},
    {"set_menu", {kIcon, any("menu")}, kMain, on_tray<set_menu>},
    {"set_icon", {kIcon}, kMain, on_tray<keep>},
    {"set_title", {kIcon}, kMain, on_tray<keep>},
    {"set_visible", {kIcon}, kMain, on_tray<keep>},
    {"set_icon_as_template", {kIcon}, kMain, on_tray<keep>},
    {"set_icon_with_as_template", {kIcon}, kMain, on_tray<keep>},
    {"set_temp_dir_path", {kIcon}, kMain, on_tray<keep>},
};

}  // namespace

Plugin make_tray_plugin(Shell& shell, ResourceTable& resources) {
  return {"tray", operations_of(std::make_shared<Trays>(Trays{shell, resources}), kRows)};
}

}  // namespace vorda::shell::plugins
