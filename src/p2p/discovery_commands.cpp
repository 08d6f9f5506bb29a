// Starting and stopping discovery, and the browse loop that records what it finds.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "p2p/command_bodies.h"
#include "p2p/discovered_peers.h"
#include "p2p/mdns_responder.h"
#include "p2p/session_keys.h"
#include "support/logging.h"

namespace vorda::p2p {

using commands::Answer;
using commands::CommandContext;
using json::Json;

namespace {

auto logger() { return log::get("p2p"); }

// The longest prefix of at most 8 bytes that does not split a character.
std::string short_id(const std::string& device_id) {
  std::size_t cut = std::min<std::size_t>(device_id.size(), 8);
  // A byte of the form 10xxxxxx continues a character, so the cut moves back to that character's
  // first byte. With seven ASCII bytes and then a two-byte character, the cut goes from 8 to 7.
  while (cut > 0 && cut < device_id.size() &&
         (static_cast<unsigned char>(device_id[cut]) & 0xC0) == 0x80)
    --cut;
  return device_id.substr(0, cut);
}

// The flag is read once, as the loop begins, so abort keeps a loop that is still queued from
// running. One already under way ends when its queue reports an error or the runtime stops.
class LoopTask : public TaskHandle {
 public:
  void abort() override { cancelled->store(true); }
  // Shared with the spawned task, because this handle may be destroyed before the task gets to
  // run.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

struct BrowseLoop {
  shell::App& app;
  std::string own_id;
  std::optional<std::string> filter;
  std::shared_ptr<BrowseQueue> queue;
  std::shared_ptr<P2PState> state;
  // The record's generation when this loop was started; once the two differ, a later start or stop
  // has replaced the loop and its events must change nothing.
  std::uint64_t generation;
  // Full service name → the device id recorded under it.
  std::map<std::string, std::string> recorded;

  std::optional<DiscoveredPeer> peer_of(const BrowseEvent& event) const {
    return peer_from_sighting(event, own_id, filter, now_millis());
  }

  void resolved(const BrowseEvent& event) {
    auto peer = peer_of(event);
    if (!peer) return;
    {
      auto record = state->record->acquire_blocking();
      // Checked under the lock that end_discovery's caller holds. If this loop started at
      // generation 5 and a stop has made it 6, a late sighting cannot refill the map that the stop
      // cleared.
      if (record->discovery_generation != generation) return;
      // A sighting refused in favour of a code's record is neither announced nor remembered, so
      // its later removal is ignored as well.
      if (!record_sighting(*record, *peer)) return;
    }
    // A renamed instance that now names another device leaves its old record to freshness.
    recorded[event.full_name] = peer->device_id;
    (void)app.emit_event("p2p:peer-discovered", Json{{"peer", peer_in_key_order(*peer)}});
    logger()->info("mDNS peer discovered: {} at {}:{}", log::debug_quoted(peer->device_name),
                   log::printable(peer->ip_address), peer->port);
  }

  void removed(const BrowseEvent& event) {
    // A removal is matched by service name alone, so the device id has to come from what this loop
    // recorded.
    auto it = recorded.find(event.full_name);
    if (it == recorded.end()) return;
    const std::string device_id = std::move(it->second);
    recorded.erase(it);
    {
      auto record = state->record->acquire_blocking();
      if (record->discovery_generation != generation) return;
      // A code may have taken over this id since the sighting; its record stays and no loss is
      // announced.
      if (!forget_sighting(*record, device_id)) return;
    }
    (void)app.emit_event("p2p:peer-lost", Json{{"deviceId", device_id}});
    logger()->info("mDNS peer lost: {}", log::debug_quoted(device_id));
  }

  void run(const std::atomic<bool>& cancelled) {
    if (cancelled) return;
    while (true) {
      bool timed_out = false;
      // The bounded wait lets an idle loop notice within about 250 ms that the runtime is
      // stopping.
      auto event = queue->receive_for(std::chrono::milliseconds(250), &timed_out);
      if (timed_out) {
        if (app.runtime().stopping()) return;
        continue;
      }
      if (!event) {
        logger()->info("mDNS browse ended: {}", log::printable(event.error()));
        return;
      }
      if (event->kind == BrowseEvent::Kind::Resolved)
        resolved(*event);
      else
        removed(*event);
    }
  }
};

// Steps 1 and 2 of a start, and the whole of a stop: the running loop and responder end.
void end_discovery(P2PRecord& record) {
  // Needs the state's lock. The new generation disowns a loop that is already waiting for that
  // lock with an event in hand.
  ++record.discovery_generation;
  // Moving the handles out leaves the record without them, so a second call finds nothing to end.
  if (auto task = std::move(record.discovery_task)) task->abort();
  if (auto daemon = std::move(record.mdns_daemon)) daemon->shutdown();
}

std::string filter_text(const std::optional<std::string>& filter) {
  if (!filter) return "None";
  return fmt::format("Some({})", log::debug_quoted(*filter));
}

}  // namespace

Answer start_p2p_discovery(CommandContext& c) {
  const Json& options = c.args.get("options");
  std::optional<std::string> filter;
  if (!options["familyGroupId"].is_null()) filter = options["familyGroupId"].get<std::string>();
  auto state = std::static_pointer_cast<P2PState>(c.state);

  // Held until the start is complete, so starts and stops cannot interleave, and the new loop's
  // first sighting waits until its task and responder are stored.
  auto record = state->record->acquire_blocking();
  // The old discovery ends before the new one is tried, so a failed start leaves discovery off.
  // Peers already found stay in the map.
  end_discovery(*record);
  const std::string device_id = record->device_id;
  const std::string device_name = record->device_name;
  const auto family = record->family_group_id;
  // Without a server port the service is still announced, with port 0.
  const std::uint16_t port = record->server_port.value_or(0);

  // A factory set in the state takes the place of the Avahi responder.
  auto made = state->make_responder ? state->make_responder() : create_avahi_responder();
  if (!made) return err("mDNS init failed: " + made.error());
  std::unique_ptr<MdnsResponder> responder = std::move(*made);
  // A responder of a failed start is not kept.
  const auto fail = [&](std::string text) -> Answer {
    responder->shutdown();
    return err(std::move(text));
  };

  const std::string instance = std::string(kInstancePrefix) + short_id(device_id);
  std::vector<std::pair<std::string, std::string>> properties = {
      {"deviceId", device_id}, {"deviceName", device_name}, {"deviceType", "desktop"}};
  // A device without a family group leaves the property out, and receivers that filter by group
  // then pass it over.
  if (family) properties.emplace_back("familyGroupId", *family);
  auto service = describe_service(std::string(kServiceType), instance, instance + ".local.", port,
                                  std::move(properties));
  if (!service) return fail("Service info creation failed: " + service.error());
  if (auto registered = responder->register_service(*service); !registered)
    return fail("Service registration failed: " + registered.error());
  logger()->info("mDNS service registered: {} on port {}", kServiceType, port);
  auto queue = responder->browse(std::string(kServiceType));
  if (!queue) return fail("mDNS browse failed: " + queue.error());

  auto task = std::make_unique<LoopTask>();
  auto cancelled = task->cancelled;
  // The generation is the one end_discovery has just set, and it cannot change before this lock is
  // released.
  auto loop = std::make_shared<BrowseLoop>(
      BrowseLoop{c.app, device_id, filter, *queue, state, record->discovery_generation, {}});
  c.app.runtime().spawn_blocking([loop, cancelled] { loop->run(*cancelled); });
  // Stored only now that every step that can report an error has succeeded, so a failed start
  // leaves neither handle in the record.
  record->discovery_task = std::move(task);
  record->mdns_daemon = std::move(responder);
  logger()->info("P2P discovery started (family filter: {})", filter_text(filter));
  record.release();
  return commands::answer_null();
}

Answer stop_p2p_discovery(CommandContext& c) {
  auto record = c.state_as<P2PState>().record->acquire_blocking();
  end_discovery(*record);
  // Clears the records from codes too, with their session keys; such a peer has to be added from
  // its code again.
  record->discovered_peers.clear();
  logger()->info("P2P discovery stopped");
  record.release();
  return commands::answer_null();
}

}  // namespace vorda::p2p
