/*
 * Builds peer records from discovery sightings and pairing codes, keeps them in one map, and
 * answers two commands from it. A sighting goes through peer_from_sighting and then
 * record_sighting; a code's data goes through peer_from_pairing_input and replaces whatever its id
 * held. A session key marks a record as a code's, which shields it from sightings, eviction and
 * forget_sighting. The functions that take a P2PRecord do no locking, so their caller must hold
 * the state's lock.
 */
#include "p2p/discovered_peers.h"

#include <algorithm>

#include "p2p/command_bodies.h"
#include "p2p/session_keys.h"
#include "support/ascii.h"
#include "support/unicode.h"

namespace vorda::p2p {

using json::Json;
using json::OrderedJson;

bool is_fresh_peer(const DiscoveredPeer& peer, std::uint64_t now) {
  // The bound is exclusive: with `now` at 100000, a peer last seen at 70001 is fresh and one last
  // seen at 70000 is not.
  return now - peer.last_seen < kFreshForMs;  // wraps for a future last_seen
}

namespace {

template <class J>
J optional_value(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

// One body serves both key orders: J decides whether the keys keep the order of these assignments
// or are sorted.
template <class J>
J peer_json(const DiscoveredPeer& peer) {
  J out;
  out["deviceId"] = peer.device_id;
  out["deviceName"] = peer.device_name;
  out["ipAddress"] = peer.ip_address;
  out["addresses"] = peer.addresses;
  out["port"] = peer.port;
  out["familyGroupId"] = optional_value<J>(peer.family_group_id);
  out["publicKey"] = optional_value<J>(peer.public_key);
  out["deviceType"] = peer.device_type;
  out["lastSeen"] = peer.last_seen;
  // Unlike the optional fields above, which are written as null, a missing session key leaves its
  // key out.
  if (peer.session_key) out["sessionKey"] = *peer.session_key;
  return out;
}

// None means the key is absent, while an empty text means it is there without a usable value. So
// the defaults of value_or fill in only for absent keys: a deviceName without a value stays empty
// and does not become "Unknown".
std::optional<std::string> property(const BrowseEvent& event, std::string_view key) {
  for (const auto& [k, v] : event.properties) {
    if (!ascii::iequals(k, key)) continue;
    if (!v || !unicode::valid_utf8(*v)) return std::string();
    return *v;
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DiscoveredPeer> peer_from_sighting(const BrowseEvent& event, std::string_view own_id,
                                                 const std::optional<std::string>& filter,
                                                 std::uint64_t now) {
  DiscoveredPeer peer;
  peer.device_id = property(event, "deviceId").value_or("");
  if (peer.device_id.empty() || peer.device_id == own_id) return std::nullopt;
  peer.device_name = property(event, "deviceName").value_or("Unknown");
  peer.device_type = property(event, "deviceType").value_or("desktop");
  peer.family_group_id = non_empty(property(event, "familyGroupId"));
  peer.public_key = non_empty(property(event, "publicKey"));
  // A peer without a family group differs from any filter that is set, so it is turned away too.
  if (filter && peer.family_group_id != filter) return std::nullopt;
  peer.addresses = event.addresses;
  peer.ip_address = peer.addresses.empty() ? "" : peer.addresses.front();
  peer.port = event.port;
  peer.last_seen = now;
  return peer;
}

// Optional fields must be present as null, because the lookups on const data cannot add a missing
// key.
DiscoveredPeer peer_from_pairing_input(const Json& data, std::uint64_t now) {
  DiscoveredPeer peer;
  peer.device_id = data["deviceId"].get<std::string>();
  peer.device_name = data["deviceName"].get<std::string>();
  if (!data["addresses"].is_null())
    peer.addresses = data["addresses"].get<std::vector<std::string>>();
  // An explicit address wins over the list; with neither, the address stays empty.
  if (!data["ipAddress"].is_null())
    peer.ip_address = data["ipAddress"].get<std::string>();
  else if (!peer.addresses.empty())
    peer.ip_address = peer.addresses.front();
  peer.port = data["port"].get<std::uint16_t>();
  if (!data["familyGroupId"].is_null())
    peer.family_group_id = data["familyGroupId"].get<std::string>();
  peer.device_type = "unknown";
  peer.last_seen = now;
  peer.session_key = data["sessionKey"].get<std::string>();
  return peer;
}

OrderedJson peer_in_field_order(const DiscoveredPeer& peer) { return peer_json<OrderedJson>(peer); }
Json peer_in_key_order(const DiscoveredPeer& peer) { return peer_json<Json>(peer); }

bool record_sighting(P2PRecord& record, const DiscoveredPeer& peer) {
  auto& peers = record.discovered_peers;
  auto it = peers.find(peer.device_id);
  if (it != peers.end()) {
    // Without this check a sighting would overwrite the session key that came with the code.
    if (from_code(it->second)) return false;
    it->second = peer;
    return true;
  }
  // Only discovery records count towards the cap, so codes take no room from sightings. An update
  // of a known id has returned above and evicts nothing.
  const auto sightings = std::count_if(peers.begin(), peers.end(),
                                       [](const auto& entry) { return !from_code(entry.second); });
  if (static_cast<std::size_t>(sightings) >= kMaxDiscoveryRecords) {
    // Starting from end() lets the first discovery record become the candidate; the strict
    // comparison then keeps the earlier of two equally old ones.
    auto stalest = peers.end();
    for (auto i = peers.begin(); i != peers.end(); ++i)
      if (!from_code(i->second) &&
          (stalest == peers.end() || i->second.last_seen < stalest->second.last_seen))
        stalest = i;
    peers.erase(stalest);
  }
  peers.emplace(peer.device_id, peer);
  return true;
}

bool forget_sighting(P2PRecord& record, const std::string& device_id) {
  auto it = record.discovered_peers.find(device_id);
  if (it == record.discovered_peers.end() || from_code(it->second)) return false;
  record.discovered_peers.erase(it);
  return true;
}

commands::Answer get_p2p_discovered_peers(commands::CommandContext& c) {
  std::vector<DiscoveredPeer> fresh;
  {
    auto record = c.state_as<P2PState>().record->acquire_blocking();
    const auto now = now_millis();
    // Stale records are skipped, not erased. The fresh ones are copied so that the JSON is built
    // after the lock is given back.
    for (const auto& [id, peer] : record->discovered_peers)
      if (is_fresh_peer(peer, now)) fresh.push_back(peer);
  }
  OrderedJson list = OrderedJson::array();
  for (const auto& peer : fresh) list.push_back(peer_in_field_order(peer));
  OrderedJson answer;
  answer["peers"] = std::move(list);
  return commands::answer(answer);
}

commands::Answer add_p2p_peer_from_qr(commands::CommandContext& c) {
  // The data is read before the lock is taken, so the lock is not held for the conversion.
  const DiscoveredPeer peer = peer_from_pairing_input(c.args.get("data"), now_millis());

  auto record = c.state_as<P2PState>().record->acquire_blocking();
  // Replaces a sighting or an older code's record alike, so the newest key counts; the cap on
  // discovery records is not applied here.
  record->discovered_peers.insert_or_assign(peer.device_id, peer);
  // Sent under the lock, so nothing changes the map before the interface hears of it.
  (void)c.app.emit_event("p2p:peer-discovered", Json{{"peer", peer_in_key_order(peer)}});
  record.release();
  OrderedJson answer;
  answer["success"] = true;
  return commands::answer(answer);
}

}  // namespace vorda::p2p
