#pragma once
// Menus as pages build them: each menu and item is a resource of the page that made it, named
// by its number; a menu holds its items by number too.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/resources.h"
#include "support/json.h"

namespace vorda::shell::plugins {

struct MenuItem : Resource {
  std::mutex mutex;
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"
  std::string id;
  std::string text;
  std::string accelerator;
  bool enabled = true;
  bool checked = false;
  json::Json icon;
  std::vector<std::pair<ResourceId, std::shared_ptr<MenuItem>>> items;  // Menu and Submenu
};

// The item's [rid, kind, id], as pages name an item.
json::Json item_reference(ResourceId rid, const MenuItem& item);

}  // namespace vorda::shell::plugins
