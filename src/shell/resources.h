#pragma once
// Resources that pages' calls create and name by a number in later calls: an open file, a
// fetch under way, a found update. Each belongs to the page that made it, so another page
// cannot reach it by guessing its number, and all of a page's resources go when the page is
// left or its web view closes. Safe from any thread; the lock is held only for the table itself,
// never while a resource works.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vorda::shell {

// A page: one load of one web view (a new number for every load).
using PageId = std::uint64_t;
using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(PageId page, std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    ResourceId id = ++last_id_;
    resources_[{page, id}] = std::move(resource);
    return id;
  }

  // The page's resource of that number and kind, or null.
  template <class T>
  std::shared_ptr<T> get(PageId page, ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find({page, id});
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // Removes the page's resource of that number and kind and hands it over, or null (and then
  // nothing is removed).
  template <class T>
  std::shared_ptr<T> take(PageId page, ResourceId id) {
    std::lock_guard lock(mutex_);
    auto it = resources_.find({page, id});
    if (it == resources_.end()) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (typed) resources_.erase(it);
    return typed;
  }

  // Forgets every resource of the page. A resource still in use by a running call lives until
  // that call lets go of it.
  void drop_page(PageId page) {
    std::map<Key, std::shared_ptr<Resource>> dropped;
    {
      std::lock_guard lock(mutex_);
      auto first = resources_.lower_bound({page, 0});
      auto last = resources_.lower_bound({page + 1, 0});
      for (auto it = first; it != last;) dropped.insert(resources_.extract(it++));
    }
    // Destroyed here, outside the lock: a resource's destructor may take time (closing a file,
    // ending a transfer).
  }

 private:
  using Key = std::pair<PageId, ResourceId>;
  mutable std::mutex mutex_;
  ResourceId last_id_ = 0;
  std::map<Key, std::shared_ptr<Resource>> resources_;
};

}  // namespace vorda::shell
