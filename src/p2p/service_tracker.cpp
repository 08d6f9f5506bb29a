/*
 * Merges what mDNS reports per interface and protocol into one entry per service name and turns
 * changes into browse events. appeared() hands a sighting to the schedule, pump() starts the
 * resolutions that are due, and resolved() or failed() settles them. Events go through backlog_ to
 * the queue, and pump() offers again what the queue did not take. The number of services is
 * capped; ages_, unresolved_ and hosts_ index services_ to choose which one gives way, so they
 * must change together with it.
 */
#include "p2p/service_tracker.h"

#include <algorithm>

#include "support/ascii.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

// While events wait for room in the browse queue, they are offered again this often.
constexpr std::chrono::milliseconds kOfferAgain{5};

auto logger() { return log::get("p2p"); }

// The first of each property discovery reads, in the order received.
Properties kept_properties(Properties received) {
  Properties kept;
  for (auto& property : received) {
    const std::string_view key = property.first;
    const bool read = std::any_of(kPeerProperties.begin(), kPeerProperties.end(),
                                  [&](std::string_view k) { return ascii::iequals(k, key); });
    // Names are compared without regard to case, so "ID" after "id" counts as a repeat.
    const bool first = std::none_of(kept.begin(), kept.end(),
                                    [&](const auto& p) { return ascii::iequals(p.first, key); });
    if (read && first) kept.push_back(std::move(property));
  }
  return kept;
}

}  // namespace

// A cap of 0 becomes 1: make_room() would otherwise look for a victim in an empty table.
ServiceTracker::ServiceTracker(Resolver& resolver, std::size_t max_services, ResolveLimits limits)
    : resolver_(resolver),
      max_services_(std::max<std::size_t>(1, max_services)),
      schedule_(limits) {}

ServiceTracker::Sighting* ServiceTracker::find(const SightingKey& key) {
  auto service = services_.find(key.service);
  if (service == services_.end()) return nullptr;
  auto s = service->second.sightings.find({key.interface, key.protocol});
  return s == service->second.sightings.end() ? nullptr : &s->second;
}

void ServiceTracker::appeared(const SightingKey& key, const ServiceName& name) {
  auto it = services_.find(key.service);
  if (it == services_.end()) {
    // Comes before the insertion, so the new service cannot be its own victim and the cap is never
    // exceeded.
    make_room();
    it = services_.emplace(key.service, Service{name, next_order_++, {}, false, {}}).first;
    ages_.emplace(it->second.order, key.service);
    unresolved_.emplace(it->second.order, key.service);
  }
  // A service seen on two interfaces has two sightings, each resolved on its own. Announcing a
  // sighting still held changes nothing, even after its attempts are used up; it must vanish first
  // to be tried again.
  if (!it->second.sightings.try_emplace({key.interface, key.protocol}).second) return;
  schedule_.announced(key);
}

void ServiceTracker::vanished(const SightingKey& key) {
  auto it = services_.find(key.service);
  if (it == services_.end()) return;
  auto& sightings = it->second.sightings;
  auto s = sightings.find({key.interface, key.protocol});
  if (s == sightings.end()) return;
  stop_resolving(key, s->second);
  schedule_.withdrawn(key);
  sightings.erase(s);
  // The service is still seen elsewhere, so it is reported again with the resolved addresses that
  // remain, if there are any.
  if (!sightings.empty()) return send(key.service);
  forget(it);
}

void ServiceTracker::resolved(const SightingKey& key, Resolution resolution) {
  Sighting* s = find(key);
  // An answer that arrives after the resolution was stopped or settled is dropped.
  if (!s || !s->resolving) return;
  s->resolving = false;
  resolution.properties = kept_properties(std::move(resolution.properties));
  s->resolution = std::move(resolution);
  schedule_.found(key);
  Service& service = services_.at(key.service);
  // The first address resolved is the host this service is counted under; later ones do not move
  // it, so forget() lowers the same count that was raised here.
  if (service.host.empty()) {
    service.host = s->resolution->address;
    ++hosts_[service.host];
    unresolved_.erase(service.order);
  }
  send(key.service);
}

void ServiceTracker::failed(const SightingKey& key, const std::string& why) {
  Sighting* s = find(key);
  if (!s || !s->resolving) return;
  s->resolving = false;
  if (s->resolution || schedule_.failed(key, Clock::now())) return;
  logger()->debug("mDNS resolution of {} given up: {}", log::debug_quoted(key.service),
                  log::printable(why));
}

void ServiceTracker::refresh() {
  for (const auto& [name, service] : services_) send(name);
}

std::optional<ServiceTracker::Clock::duration> ServiceTracker::pump() {
  const auto now = Clock::now();
  for (const auto& key : schedule_.due(now)) {
    Sighting* s = find(key);
    if (!s) {
      schedule_.withdrawn(key);
      continue;
    }
    // Set before start(), because failed() ignores a sighting that is not resolving.
    s->resolving = true;
    if (auto error = resolver_.start(key, services_.at(key.service).name)) failed(key, *error);
  }
  if (queue_ && !backlog_.empty()) queue_->offer(backlog_);
  if (!backlog_.empty()) return kOfferAgain;
  if (auto next = schedule_.next_retry()) return std::max(*next - now, Clock::duration::zero());
  return std::nullopt;
}

void ServiceTracker::make_room() {
  while (services_.size() >= max_services_) {
    auto it = victim();
    logger()->debug("mDNS service {} no longer followed: {} services held",
                    log::debug_quoted(it->first), services_.size());
    forget(it);
  }
}

// The oldest unresolved service, else the newest of the host that holds the most.
ServiceTracker::Services::iterator ServiceTracker::victim() {
  if (!unresolved_.empty()) return services_.find(unresolved_.begin()->second);
  // With three services under one host and one under another, the newest of the three goes, so a
  // host that announces many names loses its own first.
  std::size_t most = 0;
  for (const auto& [host, count] : hosts_) most = std::max(most, count);
  for (auto age = ages_.rbegin(); age != ages_.rend(); ++age) {
    auto it = services_.find(age->second);
    if (hosts_.at(it->second.host) == most) return it;
  }
  return services_.find(ages_.begin()->second);
}

// Drops the service with its resolutions; the loop hears that it went if it heard of it.
void ServiceTracker::forget(Services::iterator it) {
  Service& service = it->second;
  for (auto& [at, s] : service.sightings) {
    const SightingKey key{it->first, std::get<0>(at), std::get<1>(at)};
    stop_resolving(key, s);
    schedule_.withdrawn(key);
  }
  // A count of zero is erased, so hosts_ lists only hosts that still have services.
  if (!service.host.empty() && --hosts_[service.host] == 0) hosts_.erase(service.host);
  ages_.erase(service.order);
  unresolved_.erase(service.order);
  const bool sent = service.sent;
  // Copied because erasing the entry destroys its key, while the event is delivered only after all
  // the tables agree.
  const std::string full_name = it->first;
  services_.erase(it);
  if (!sent) return;
  BrowseEvent removed;
  removed.kind = BrowseEvent::Kind::Removed;
  removed.full_name = full_name;
  deliver(std::move(removed));
}

void ServiceTracker::stop_resolving(const SightingKey& key, Sighting& s) {
  if (!s.resolving) return;
  // Cleared before the call, so a result reported from within stop() would be ignored.
  s.resolving = false;
  resolver_.stop(key);
}

// The service as one event: every address it resolved to, IPv4 first, with the port and
// properties of the first resolved sighting (IPv4 preferred).
void ServiceTracker::send(const std::string& full_name) {
  auto it = services_.find(full_name);
  if (it == services_.end() || !queue_) return;
  BrowseEvent event;
  event.full_name = full_name;
  const Resolution* first = nullptr;
  for (bool want_v4 : {true, false})
    for (const auto& [at, s] : it->second.sightings) {
      if (!s.resolution || s.resolution->ipv4 != want_v4) continue;
      if (!first) first = &*s.resolution;
      // The same address may be seen through several interfaces; it is listed once.
      if (std::find(event.addresses.begin(), event.addresses.end(), s.resolution->address) ==
          event.addresses.end())
        event.addresses.push_back(s.resolution->address);
    }
  if (!first) return;
  event.port = first->port;
  event.properties = first->properties;
  // From here on forget() owes the queue a Removed event for this service.
  it->second.sent = true;
  deliver(std::move(event));
}

void ServiceTracker::deliver(BrowseEvent event) {
  // Without a queue the event is dropped; refresh() can send the state of the resolved services
  // later.
  if (!queue_) return;
  coalesce(backlog_, std::move(event));
  queue_->offer(backlog_);
}

}  // namespace vorda::p2p
