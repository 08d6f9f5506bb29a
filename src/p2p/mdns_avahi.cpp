// The responder on the system's Avahi daemon. The daemon probes, renames on conflict, caches and
// sends goodbyes; this side advertises through it and turns its browse and resolve callbacks
// into browse events. Every Avahi object is touched only on the poll thread or under its lock.
// Resolutions follow a ResolveSchedule, and events that find the browse queue full wait in a
// backlog (one per service) offered again on the poll's timer, so a burst of announcements
// loses no peer and the poll thread never waits for the loop.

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
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "p2p/mdns_responder.h"
#include "p2p/resolve_schedule.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

// While a service is present, it is sent again this often, so that a live peer stays fresh
// however the daemon spaces its queries.
constexpr unsigned kRefreshSeconds = 5;
// While events wait for room in the browse queue, they are offered again this often.
constexpr unsigned kOfferAgainMs = 5;

auto logger() { return log::get("p2p"); }

void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent, const char*,
                const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                AvahiStringList*, AvahiLookupResultFlags, void*);
void on_pump(AvahiTimeout*, void*);

struct Core {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  AvahiTimeout* refresh = nullptr;
  AvahiTimeout* pump_timer = nullptr;  // starts resolutions and offers the backlog
  std::shared_ptr<BrowseQueue> queue;
  // Events the queue had no room for yet, one per service name.
  std::deque<BrowseEvent> backlog;
  ResolveSchedule schedule;
  std::string service_name;  // may be renamed on a conflict
  ServiceDescription service;

  struct Sighting {
    AvahiServiceResolver* resolver = nullptr;
    bool resolved = false;
    std::string address;
    bool ipv4 = false;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> properties;
  };
  struct Service {
    std::string name, type, domain;
    // Per interface and protocol: one peer announced on several is still one service.
    std::map<std::tuple<int, int>, Sighting> sightings;
  };
  // Full service name → the service.
  std::map<std::string, Service> services;

  ~Core() {
    for (auto& [name, service] : services)
      for (auto& [key, s] : service.sightings)
        if (s.resolver) avahi_service_resolver_free(s.resolver);
    if (browser) avahi_service_browser_free(browser);
    if (group) avahi_entry_group_free(group);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
    if (queue) queue->close();
  }

  std::string error_text() const { return avahi_strerror(avahi_client_errno(client)); }

  const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

  Sighting* find(const SightingKey& key) {
    auto service = services.find(key.service);
    if (service == services.end()) return nullptr;
    auto s = service->second.sightings.find({key.interface, key.protocol});
    return s == service->second.sightings.end() ? nullptr : &s->second;
  }

  void deliver(BrowseEvent event) {
    if (!queue) return;
    coalesce(backlog, std::move(event));
    queue->offer(backlog);
    if (!backlog.empty()) arm_pump(std::chrono::milliseconds(kOfferAgainMs));
  }

  void arm_pump(std::chrono::milliseconds after) {
    timeval at;
    avahi_elapse_time(&at, static_cast<unsigned>(after.count()), 0);
    if (!pump_timer)
      pump_timer = api()->timeout_new(api(), &at, on_pump, this);
    else
      api()->timeout_update(pump_timer, &at);
  }

  // Starts the resolutions that are due, offers the backlog again and sets the timer for
  // whatever waits. Runs on the poll thread or under its lock.
  void pump() {
    const auto now = ResolveSchedule::Clock::now();
    for (const auto& key : schedule.due(now)) start_resolving(key, now);
    if (queue && !backlog.empty()) queue->offer(backlog);
    if (!backlog.empty()) {
      arm_pump(std::chrono::milliseconds(kOfferAgainMs));
    } else if (auto next = schedule.next_retry()) {
      arm_pump(std::chrono::ceil<std::chrono::milliseconds>(
          std::max(*next - now, ResolveSchedule::Clock::duration::zero())));
    } else if (pump_timer) {
      api()->timeout_update(pump_timer, nullptr);
    }
  }

  void start_resolving(const SightingKey& key, ResolveSchedule::Clock::time_point now) {
    Sighting* s = find(key);
    if (!s) return schedule.withdrawn(key);
    const auto& service = services[key.service];
    s->resolver = avahi_service_resolver_new(
        client, key.interface, key.protocol, service.name.c_str(), service.type.c_str(),
        service.domain.c_str(), key.protocol, AvahiLookupFlags(0), on_resolve, this);
    if (!s->resolver) resolve_failed(key, error_text(), now);
  }

  void resolve_failed(const SightingKey& key, const std::string& why,
                      ResolveSchedule::Clock::time_point now) {
    if (schedule.failed(key, now)) return;
    logger()->debug("mDNS resolution of {} given up: {}", log::debug_quoted(key.service),
                    log::printable(why));
  }

  void send(const std::string& full_name) {
    auto it = services.find(full_name);
    if (it == services.end() || !queue) return;
    BrowseEvent event;
    event.full_name = full_name;
    const Sighting* newest = nullptr;
    for (int want_v4 : {1, 0})
      for (const auto& [key, s] : it->second.sightings) {
        if (!s.resolved || s.ipv4 != static_cast<bool>(want_v4)) continue;
        if (!newest) newest = &s;
        if (std::find(event.addresses.begin(), event.addresses.end(), s.address) ==
            event.addresses.end())
          event.addresses.push_back(s.address);
      }
    if (!newest) return;
    event.port = newest->port;
    event.properties = newest->properties;
    deliver(std::move(event));
  }
};

void on_pump(AvahiTimeout*, void* self) { static_cast<Core*>(self)->pump(); }

void name_thread_and_refresh(AvahiTimeout* timeout, void* self) {
  auto* core = static_cast<Core*>(self);
  pthread_setname_np(pthread_self(), "mDNS_daemon");
  for (const auto& [name, service] : core->services) core->send(name);
  timeval next;
  avahi_elapse_time(&next, kRefreshSeconds * 1000, 0);
  avahi_threaded_poll_get(core->poll)->timeout_update(timeout, &next);
}

std::vector<std::pair<std::string, std::optional<std::string>>> read_properties(
    AvahiStringList* txt) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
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

void on_resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void* self) {
  auto* core = static_cast<Core*>(self);
  const SightingKey key{full_name_of(name, type, domain), interface, protocol};
  Core::Sighting* s = core->find(key);
  if (!s) return;
  if (event != AVAHI_RESOLVER_FOUND) {
    // A resolver that failed is done; an unresolved sighting is tried again later, and a
    // resolved one keeps its record until the browser withdraws it.
    avahi_service_resolver_free(s->resolver);
    s->resolver = nullptr;
    if (!s->resolved) core->resolve_failed(key, core->error_text(), ResolveSchedule::Clock::now());
    core->pump();
    return;
  }
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  s->resolved = true;
  s->address = text;
  s->ipv4 = address->proto == AVAHI_PROTO_INET;
  s->port = port;
  s->properties = read_properties(txt);
  core->schedule.found(key);
  core->send(key.service);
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
  auto& service = core->services[key.service];
  auto& sightings = service.sightings;
  const std::tuple<int, int> at{interface, protocol};
  if (event == AVAHI_BROWSER_NEW) {
    if (sightings.contains(at)) return;
    service.name = name;
    service.type = type;
    service.domain = domain;
    sightings.emplace(at, Core::Sighting{});
    core->schedule.announced(key);
    core->pump();
    return;
  }
  core->schedule.withdrawn(key);
  if (auto it = sightings.find(at); it != sightings.end()) {
    if (it->second.resolver) avahi_service_resolver_free(it->second.resolver);
    sightings.erase(it);
  }
  if (!sightings.empty()) {
    core->send(key.service);
    return;
  }
  core->services.erase(key.service);
  BrowseEvent removed;
  removed.kind = BrowseEvent::Kind::Removed;
  removed.full_name = key.service;
  core->deliver(std::move(removed));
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
    if (core && core->poll && error.empty()) avahi_threaded_poll_stop(core->poll);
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
