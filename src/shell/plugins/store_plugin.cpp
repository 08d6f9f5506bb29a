// The key-value store files. A page opens a file with `load` and names it by the resource number
// afterwards; pages that open the same file share one store. Every change is saved at once, each
// operation on the blocking pool, so neither the disk nor the store's lock holds up the main
// thread.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_call.h"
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

struct Stores {
  Stores(std::filesystem::path folder, ResourceTable& table)
      : resources(table), open(std::move(folder)) {}
  ResourceTable& resources;
  OpenStores open;
};

Result<Reply> add_handle(Stores& stores, const OperationCall& c, std::shared_ptr<Store> store) {
  auto handle = std::make_shared<StoreHandle>();
  handle->store = std::move(store);
  return reply(stores.resources.add(c.call.page, handle));
}

std::string file_name(const OperationCall& c) { return c.args.text_or("path", "store.json"); }

Result<Reply> load(Stores& stores, OperationCall& c) {
  VORDA_TRY(store, stores.open.open(file_name(c)));
  return add_handle(stores, c, std::move(*store));
}

Result<Reply> get_store(Stores& stores, OperationCall& c) {
  auto store = stores.open.find(file_name(c));
  if (!store) return reply_null();
  return add_handle(stores, c, std::move(store));
}

// An operation on the store's values under its lock, giving its answer; `changed` is set when
// the values must be saved.
using StoreOperation = json::Json (*)(const args::Args& args, json::Json& values, bool& changed);

template <StoreOperation kOperation>
Result<Reply> on_store(Stores& stores, OperationCall& c) {
  VORDA_TRY(handle, page_resource<StoreHandle>(stores.resources, c));
  auto& store = *(*handle)->store;
  std::lock_guard lock(store.mutex);
  bool changed = false;
  auto result = kOperation(c.args, store.values, changed);
  if (changed)
    if (auto s = write_store(store.file, store.values); !s) return std::move(s).take_error();
  return reply(result);
}

std::string key_of(const args::Args& args) { return args.text_or("key", ""); }

json::Json get(const args::Args& args, json::Json& values, bool&) {
  auto it = values.find(key_of(args));
  // The value and whether there is one: a stored null differs from none.
  return json::Json::array({it == values.end() ? json::Json() : *it, it != values.end()});
}

json::Json set(const args::Args& args, json::Json& values, bool& changed) {
  values[key_of(args)] = args.get("value");
  changed = true;
  return nullptr;
}

json::Json has(const args::Args& args, json::Json& values, bool&) {
  return values.contains(key_of(args));
}

json::Json erase(const args::Args& args, json::Json& values, bool& changed) {
  changed = values.erase(key_of(args)) > 0;
  return changed;
}

json::Json clear(const args::Args&, json::Json& values, bool& changed) {
  values = json::Json::object();
  changed = true;
  return nullptr;
}

json::Json reset(const args::Args& args, json::Json& values, bool& changed) {
  return clear(args, values, changed);  // no defaults are configured
}

json::Json entries_of(const json::Json& values, int part) {
  json::Json out = json::Json::array();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (part == 0) out.push_back(it.key());
    if (part == 1) out.push_back(it.value());
    if (part == 2) out.push_back(json::Json::array({it.key(), it.value()}));
  }
  return out;
}

json::Json keys(const args::Args&, json::Json& values, bool&) { return entries_of(values, 0); }
json::Json values_of(const args::Args&, json::Json& values, bool&) { return entries_of(values, 1); }
json::Json entries(const args::Args&, json::Json& values, bool&) { return entries_of(values, 2); }
json::Json length(const args::Args&, json::Json& values, bool&) { return values.size(); }

json::Json save(const args::Args&, json::Json&, bool& changed) {
  changed = true;
  return nullptr;
}

Result<Reply> reload(Stores& stores, OperationCall& c) {
  VORDA_TRY(handle, page_resource<StoreHandle>(stores.resources, c));
  auto& store = *(*handle)->store;
  std::lock_guard lock(store.mutex);
  VORDA_TRY(values, read_store(store.file));
  store.values = std::move(*values);
  return reply_null();
}

using namespace shorthand;

const FieldSpec kStore = given_resource();
const FieldSpec kKey = given_text("key");

// Every operation runs on the blocking pool: it may read or write its file.
const OperationRow<Stores> kRows[] = {
    {"load", {given_text("path")}, kPool, load},
    {"get_store", {given_text("path")}, kPool, get_store},
    {"get", {kStore, kKey}, kPool, on_store<get>},
    {"set", {kStore, kKey, any("value")}, kPool, on_store<set>},
    {"has", {kStore, kKey}, kPool, on_store<has>},
    {"delete", {kStore, kKey}, kPool, on_store<erase>},
    {"clear", {kStore}, kPool, on_store<clear>},
    {"reset", {kStore}, kPool, on_store<reset>},
    {"keys", {kStore}, kPool, on_store<keys>},
    {"values", {kStore}, kPool, on_store<values_of>},
    {"entries", {kStore}, kPool, on_store<entries>},
    {"length", {kStore}, kPool, on_store<length>},
    {"save", {kStore}, kPool, on_store<save>},
    {"reload", {kStore}, kPool, reload},
};

}  // namespace

Plugin make_store_plugin(std::filesystem::path folder, ResourceTable& resources, Runtime& runtime) {
  return {"store",
          operations_of(std::make_shared<Stores>(std::move(folder), resources), kRows, &runtime)};
}

}  // namespace vorda::shell::plugins
