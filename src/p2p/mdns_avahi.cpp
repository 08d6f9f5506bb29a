// The responder on the system's Avahi daemon. The daemon probes, renames on conflict, caches and
// sends goodbyes; this side advertises through it and hands its browse and resolve callbacks to a
// ServiceTracker, which bounds what is followed and makes the browse events. Every Avahi object
// is touched only on the poll thread or under its lock, and so is the tracker. The poll's timer
// runs the tracker's pump, so a burst of announcements loses no peer and the poll thread never
// waits for the loop.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "p2p/mdns_responder.h"
#include "p2p/service_tracker.h"

namespace vorda::p2p {

namespace {

// While a service is present, it is sent again this often, so that a live peer stays fresh
// however the daemon spaces its queries.
constexpr unsigned kRefreshSeconds = 5;

void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent, const char*,
                const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                AvahiStringList*, AvahiLookupResultFlags, void*);
void on_pump(AvahiTimeout*, void*);

struct Core : ServiceTracker::Resolver {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  AvahiTimeout* refresh = nullptr;
  AvahiTimeout* pump_timer = nullptr;
  std::shared_ptr<BrowseQueue> queue;
  ServiceTracker tracker{*this};
  // The resolutions running now: at most the schedule's few at a time.
  std::map<SightingKey, AvahiServiceResolver*> resolvers;
  std::string service_name;  // may be renamed on a conflict
  ServiceDescription service;

  ~Core() override {
    for (auto& [key, resolver] : resolvers) avahi_service_resolver_free(resolver);
    if (browser) avahi_service_browser_free(browser);
    if (group) avahi_entry_group_free(group);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
    if (queue) queue->close();
  }

  std::string error_text() const { return avahi_strerror(avahi_client_errno(client)); }

  const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

  std::optional<std::string> start(const SightingKey& key, const ServiceName& name) override {
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        client, key.interface, key.protocol, name.instance.c_str(), name.type.c_str(),
        name.domain.c_str(), key.protocol, AvahiLookupFlags(0), on_resolve, this);
    if (!resolver) return error_text();
    resolvers[key] = resolver;
    return std::nullopt;
  }

  void stop(const SightingKey& key) override {
    if (auto it = resolvers.find(key); it != resolvers.end()) {
      avahi_service_resolver_free(it->second);
      resolvers.erase(it);
    }
  }

  // Runs the tracker's pump and sets the timer for whatever waits. On the poll thread or under
  // its lock.
  void pump() {
    const auto again = tracker.pump();
    timeval at;
    if (again) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*again).count();
      avahi_elapse_time(&at, static_cast<unsigned>(ms), 0);
    }
    if (!pump_timer)
      pump_timer = api()->timeout_new(api(), again ? &at : nullptr, on_pump, this);
    else
      api()->timeout_update(pump_timer, again ? &at : nullptr);
  }
};

void on_pump(AvahiTimeout*, void* self) { static_cast<Core*>(self)->pump(); }

void name_thread_and_refresh(AvahiTimeout* timeout, void* self) {
  auto* core = static_cast<Core*>(self);
  pthread_setname_np(pthread_self(), "mDNS_daemon");
  core->tracker.refresh();
  core->pump();
  timeval next;
  avahi_elapse_time(&next, kRefreshSeconds * 1000, 0);
  avahi_threaded_poll_get(core->poll)->timeout_update(timeout, &next);
}

Properties read_properties(AvahiStringList* txt) {
  Properties out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(l, &key, &value, &size) != 0) continue;
    out.emplace_back(key,
                     value ? std::optional<std::string>(std::string(value, size)) : std::nullopt);
    avahi_free(key);
    avahi_free(value);
  }
  return out;
}

std::string full_name_of(const char* name, const char* type, const char* domain) {
  return std::string(name) + "." + type + "." + domain + ".";
}

// A resolver that reported is done either way: it is freed here, in its own callback.
void on_resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void* self) {
  auto* core = static_cast<Core*>(self);
  const SightingKey key{full_name_of(name, type, domain), interface, protocol};
  if (!core->resolvers.contains(key)) return;
  const std::string why = event == AVAHI_RESOLVER_FOUND ? "" : core->error_text();
  Resolution found;
  if (event == AVAHI_RESOLVER_FOUND) {
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    found = {text, address->proto == AVAHI_PROTO_INET, port, read_properties(txt)};
  }
  core->stop(key);
  if (event == AVAHI_RESOLVER_FOUND)
    core->tracker.resolved(key, std::move(found));
  else
    core->tracker.failed(key, why);
  core->pump();
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* self) {
  auto* core = static_cast<Core*>(self);
  if (event == AVAHI_BROWSER_FAILURE) {
    core->queue->close();
    return;
  }
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  const SightingKey key{full_name_of(name, type, domain), interface, protocol};
  if (event == AVAHI_BROWSER_NEW)
    core->tracker.appeared(key, {name, type, domain});
  else
    core->tracker.vanished(key);
  core->pump();
}

void on_client(AvahiClient*, AvahiClientState state, void* self) {
  auto* core = static_cast<Core*>(self);
  if (state == AVAHI_CLIENT_FAILURE && core->queue) core->queue->close();
}

int add_service(Core& core) {
  AvahiStringList* txt = nullptr;
  for (const auto& [key, value] : core.service.properties)
    txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
  // The type without its domain; the daemon's own host name is the target, so that the
  // daemon answers with the address of each link.
  std::string type = core.service.type;
  if (type.ends_with(".local.")) type.resize(type.size() - 7);
  int rc = avahi_entry_group_add_service_strlst(
      core.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
      core.service_name.c_str(), type.c_str(), nullptr, nullptr, core.service.port, txt);
  avahi_string_list_free(txt);
  if (rc < 0) return rc;
  return avahi_entry_group_commit(core.group);
}

void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
  auto* core = static_cast<Core*>(self);
  if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
  char* other = avahi_alternative_service_name(core->service_name.c_str());
  core->service_name = other;
  avahi_free(other);
  avahi_entry_group_reset(group);
  add_service(*core);
}

class AvahiResponder : public MdnsResponder {
 public:
  explicit AvahiResponder(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~AvahiResponder() override { shutdown(); }

  Status register_service(const ServiceDescription& service) override {
    Lock lock(core_->poll);
    core_->service = service;
    core_->service_name = service.instance;
    if (!core_->group) core_->group = avahi_entry_group_new(core_->client, on_group, core_.get());
    if (!core_->group) return err(core_->error_text());
    if (add_service(*core_) < 0) return err(core_->error_text());
    return {};
  }

  Result<std::shared_ptr<BrowseQueue>> browse(const std::string& type) override {
    Lock lock(core_->poll);
    std::string bare = type;
    if (bare.ends_with(".local.")) bare.resize(bare.size() - 7);
    core_->queue = std::make_shared<BrowseQueue>();
    core_->tracker.set_queue(core_->queue);
    core_->browser =
        avahi_service_browser_new(core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, bare.c_str(),
                                  "local", AvahiLookupFlags(0), on_browse, core_.get());
    if (!core_->browser) return err(core_->error_text());
    return core_->queue;
  }

  // The poll thread is joined and the objects freed on a thread of their own.
  void shutdown() override {
    auto core = std::move(core_);
    if (!core) return;
    std::thread([core] { avahi_threaded_poll_stop(core->poll); }).detach();
  }

 private:
  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    AvahiThreadedPoll* poll;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace

Result<std::unique_ptr<MdnsResponder>> create_avahi_responder(std::chrono::milliseconds limit) {
  // The daemon's D-Bus calls may hang; the creating thread gives up on them after `limit` and
  // the helper drops what it made once it is done.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::shared_ptr<Core> core;
    std::string error;
  };
  auto pending = std::make_shared<Pending>();
  std::thread([pending] {
    auto core = std::make_shared<Core>();
    std::string error;
    core->poll = avahi_threaded_poll_new();
    int code = 0;
    if (!core->poll) {
      error = "cannot create the event loop";
    } else {
      core->client = avahi_client_new(avahi_threaded_poll_get(core->poll), AvahiClientFlags(0),
                                      on_client, core.get(), &code);
      if (!core->client) error = avahi_strerror(code);
    }
    if (error.empty()) {
      timeval now;
      avahi_elapse_time(&now, 0, 0);
      core->refresh = avahi_threaded_poll_get(core->poll)
                          ->timeout_new(avahi_threaded_poll_get(core->poll), &now,
                                        name_thread_and_refresh, core.get());
      if (avahi_threaded_poll_start(core->poll) < 0) error = "cannot start the event loop";
    }
    std::lock_guard l(pending->mutex);
    pending->finished = true;
    if (error.empty() && !pending->abandoned) pending->core = std::move(core);
    pending->error = error;
    pending->done.notify_all();
    // An abandoned or failed core is stopped and freed here, outside the caller's wait.
    // A moved-from unique_ptr is empty: a core still held here was abandoned or failed.
    if (core && core->poll && error.empty())  // NOLINT(bugprone-use-after-move)
      avahi_threaded_poll_stop(core->poll);
  }).detach();

  std::unique_lock l(pending->mutex);
  if (!pending->done.wait_for(l, limit, [&] { return pending->finished; })) {
    pending->abandoned = true;
    return err("timed out");
  }
  if (!pending->core) return err(pending->error);
  return std::unique_ptr<MdnsResponder>(new AvahiResponder(std::move(pending->core)));
}

}  // namespace vorda::p2p
