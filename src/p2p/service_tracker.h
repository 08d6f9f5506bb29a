#pragma once
// The services one browse follows, apart from the daemon that reports them: each service's
// sightings (one per link and protocol), their resolutions on a ResolveSchedule, the bound on how
// many are followed, and the browse events they make. The Avahi backend and the one in memory
// both drive it, so discovery behaves the same on either.
//
// The bound (kMaxHeldServices, mdns_responder.h says why): a new service past it makes room.
// The oldest unresolved service goes first: a service that resolves at all does so within
// moments, so the one that has waited longest is the likeliest to be a name without records, and
// it costs a resolver for nothing. When every service has resolved, the host (by its address)
// that holds the most services gives up its newest one, so a flood from one host makes room
// only from its own, and a peer that was there before the flood keeps its place. A resolved
// service that goes is reported removed, as a withdrawn one is. A resolver lives only while it
// resolves (at most ResolveLimits::in_flight of them): a resolved service is not followed for
// changes of its records, and a peer that changes them announces itself anew.
//
// Not thread-safe: the backend calls it from one thread at a time (Avahi's poll thread or under
// its lock), and the resolver it is given is called back in the same way.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "p2p/mdns_responder.h"
#include "p2p/resolve_schedule.h"

namespace vorda::p2p {

// A service's name as the daemon reports it: instance, type and domain.
struct ServiceName {
  std::string instance, type, domain;
};

struct Resolution {
  std::string address;
  bool ipv4 = false;
  std::uint16_t port = 0;
  Properties properties;  // as received; the tracker keeps only kPeerProperties
};

class ServiceTracker {
 public:
  using Clock = ResolveSchedule::Clock;

  // What the backend does for the tracker.
  class Resolver {
   public:
    virtual ~Resolver() = default;
    // Starts resolving the sighting; an error text when it could not start.
    virtual std::optional<std::string> start(const SightingKey& key, const ServiceName& name) = 0;
    // Ends a resolution that is still running.
    virtual void stop(const SightingKey& key) = 0;
  };

  explicit ServiceTracker(Resolver& resolver, std::size_t max_services = kMaxHeldServices,
                          ResolveLimits limits = {});

  // Where events go; until it is set, none are made.
  void set_queue(std::shared_ptr<BrowseQueue> queue) { queue_ = std::move(queue); }

  // The browser saw a sighting come or go.
  void appeared(const SightingKey& key, const ServiceName& name);
  void vanished(const SightingKey& key);
  // A running resolution's outcome; the backend's resolver for it is done either way.
  void resolved(const SightingKey& key, Resolution resolution);
  void failed(const SightingKey& key, const std::string& why);
  // Every resolved service sent again, so that a live peer stays fresh.
  void refresh();

  // Starts the resolutions that are due and offers waiting events to the queue. The time after
  // which it wants to run again (events wait for room, or a retry is due), none when nothing
  // waits. The methods above leave this to the backend, which calls it after each of them.
  std::optional<Clock::duration> pump();

  std::size_t held() const { return services_.size(); }

 private:
  struct Sighting {
    bool resolving = false;
    std::optional<Resolution> resolution;
  };
  struct Service {
    ServiceName name;
    std::uint64_t order = 0;  // of its first sighting: smaller is older
    std::string host;         // the address it first resolved to; empty until then
    bool sent = false;        // the loop has been told of it
    std::map<std::tuple<int, int>, Sighting> sightings;
  };
  using Services = std::map<std::string, Service>;

  Sighting* find(const SightingKey& key);
  void make_room();
  Services::iterator victim();
  void forget(Services::iterator it);
  void stop_resolving(const SightingKey& key, Sighting& s);
  void send(const std::string& full_name);
  void deliver(BrowseEvent event);

  Resolver& resolver_;
  std::size_t max_services_;
  ResolveSchedule schedule_;
  std::shared_ptr<BrowseQueue> queue_;
  Services services_;                                // full service name → the service
  std::map<std::uint64_t, std::string> ages_;        // order → full name, oldest first
  std::map<std::uint64_t, std::string> unresolved_;  // the same, of those not yet resolved
  std::map<std::string, std::size_t> hosts_;         // address → resolved services it holds
  std::uint64_t next_order_ = 0;
  // Events the queue had no room for yet, one per service name.
  std::deque<BrowseEvent> backlog_;
};

}  // namespace vorda::p2p
