// The key-value store files. A page opens a file with `load` and names it by the resource number
// afterwards; pages that open the same file share one store. Every change is saved at once, each
// operation on the blocking pool, so neither the disk nor the store's lock holds up the main
// thread.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/store_file.h"
#include "support/paths.h"

namespace vorda::shell::plugins {
namespace {

struct Store {
  std::filesystem::path file;
  std::mutex mutex;
  json::Json values = json::Json::object();
};

struct StoreHandle : Resource {
  std::shared_ptr<Store> store;
};

// The stores open in this process, by file name: one owner for each file's values.
class OpenStores {
 public:
  explicit OpenStores(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<std::shared_ptr<Store>> open(const std::string& name) {
    if (!valid_store_name(name)) return err(fmt::format("invalid store file name {}", name));
    // The stores live in the configuration folder, beside the files that steer the next start:
    // a store is a JSON object of the page's choosing, the very form of a queued data move.
    if (paths::names_reserved_file(folder_, folder_ / name, paths::CoreFolder::config))
      return err(fmt::format("store file name {} is reserved for the application", name));
    std::lock_guard lock(mutex_);
    auto& store = stores_[name];
    if (!store) {
      auto fresh = std::make_shared<Store>();
      fresh->file = folder_ / name;
      auto values = read_store(fresh->file);
      if (!values) {
        stores_.erase(name);
        return std::move(values).take_error();
      }
      fresh->values = std::move(*values);
      store = std::move(fresh);
    }
    return store;
  }

  std::shared_ptr<Store> find(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(name);
    return it == stores_.end() ? nullptr : it->second;
  }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

// An operation on the store's values under its lock, giving its answer; `changed` is set when
// the values must be saved.
using StoreOperation = std::function<json::Json(const Call&, json::Json& values, bool& changed)>;

json::Json entries_of(const json::Json& values, int part) {
  json::Json out = json::Json::array();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (part == 0) out.push_back(it.key());
    if (part == 1) out.push_back(it.value());
    if (part == 2) out.push_back(json::Json::array({it.key(), it.value()}));
  }
  return out;
}

}  // namespace

Plugin make_store_plugin(std::filesystem::path folder, ResourceTable& resources, Runtime& runtime) {
  Plugin p{"store", {}};
  auto open = std::make_shared<OpenStores>(std::move(folder));
  // Every operation runs on the blocking pool: it may read or write its file.
  auto on_pool = [&runtime](PluginOperation work) -> PluginOperation {
    return [&runtime, work = std::move(work)](const Call& call) {
      runtime.spawn_blocking([work, call] { work(call); });
    };
  };

  auto add_handle = [&resources](const Call& call, std::shared_ptr<Store> store) {
    auto handle = std::make_shared<StoreHandle>();
    handle->store = std::move(store);
    answer(call, resources.add(call.page, handle));
  };
  p.operations["load"] = on_pool([open, add_handle](const Call& call) {
    auto store = open->open(text_arg(call, "path", "store.json"));
    if (!store) return call.responder->reject(store.error());
    add_handle(call, std::move(*store));
  });
  p.operations["get_store"] = on_pool([open, add_handle](const Call& call) {
    auto store = open->find(text_arg(call, "path", "store.json"));
    if (!store) return answer(call, nullptr);
    add_handle(call, std::move(store));
  });

  const std::pair<const char*, StoreOperation> operations[] = {
      {"get",
       [](const Call& call, json::Json& values, bool&) -> json::Json {
         auto it = values.find(text_arg(call, "key"));
         // The value and whether there is one: a stored null differs from none.
         return json::Json::array({it == values.end() ? json::Json() : *it, it != values.end()});
       }},
      {"set",
       [](const Call& call, json::Json& values, bool& changed) -> json::Json {
         values[text_arg(call, "key")] = value_arg(call, "value");
         changed = true;
         return nullptr;
       }},
      {"has",
       [](const Call& call, json::Json& values, bool&) -> json::Json {
         return values.contains(text_arg(call, "key"));
       }},
      {"delete",
       [](const Call& call, json::Json& values, bool& changed) -> json::Json {
         changed = values.erase(text_arg(call, "key")) > 0;
         return changed;
       }},
      {"clear",
       [](const Call&, json::Json& values, bool& changed) -> json::Json {
         values = json::Json::object();
         changed = true;
         return nullptr;
       }},
      {"reset",
       [](const Call&, json::Json& values, bool& changed) -> json::Json {
         values = json::Json::object();  // no defaults are configured
         changed = true;
         return nullptr;
       }},
      {"keys",
       [](const Call&, json::Json& values, bool&) -> json::Json { return entries_of(values, 0); }},
      {"values",
       [](const Call&, json::Json& values, bool&) -> json::Json { return entries_of(values, 1); }},
      {"entries",
       [](const Call&, json::Json& values, bool&) -> json::Json { return entries_of(values, 2); }},
      {"length",
       [](const Call&, json::Json& values, bool&) -> json::Json { return values.size(); }},
      {"save",
       [](const Call&, json::Json&, bool& changed) -> json::Json {
         changed = true;
         return nullptr;
       }},
  };
  for (const auto& [name, operation] : operations) {
    p.operations[name] = on_pool([&resources, operation = operation](const Call& call) {
      auto rid = rid_arg(call);
      auto handle = rid ? resources.get<StoreHandle>(call.page, *rid) : nullptr;
      if (!handle) return call.responder->reject(unknown_resource_text(call));
      auto& store = *handle->store;
      std::lock_guard lock(store.mutex);
      bool changed = false;
      auto result = operation(call, store.values, changed);
      if (changed)
        if (auto s = write_store(store.file, store.values); !s)
          return call.responder->reject(s.error());
      answer(call, result);
    });
  }
  p.operations["reload"] = on_pool([&resources](const Call& call) {
    auto rid = rid_arg(call);
    auto handle = rid ? resources.get<StoreHandle>(call.page, *rid) : nullptr;
    if (!handle) return call.responder->reject(unknown_resource_text(call));
    auto& store = *handle->store;
    std::lock_guard lock(store.mutex);
    auto values = read_store(store.file);
    if (!values) return call.responder->reject(values.error());
    store.values = std::move(*values);
    answer(call, nullptr);
  });
  return p;
}

}  // namespace vorda::shell::plugins
