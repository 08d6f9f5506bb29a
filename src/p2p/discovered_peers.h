#pragma once
// The rules of the discovered-peers map: the freshness of a record, its two JSON forms, the
// record a sighting's TXT properties or a pairing code's data make, and how a sighting from
// discovery is recorded and forgotten.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "p2p/mdns_responder.h"
#include "p2p/p2p_state.h"
#include "support/json.h"

namespace vorda::p2p {

inline constexpr std::uint64_t kFreshForMs = 30'000;
// Discovery records beyond this evict the stalest; records from a code are never evicted. One
// per service the responder follows, so that every peer it follows (and refreshes) has its
// record; the stalest are records whose services went or were renamed.
inline constexpr std::size_t kMaxDiscoveryRecords = kMaxHeldServices;

// Seen less than 30 s ago; a `last_seen` after `now` (clock set back) is not fresh.
bool is_fresh_peer(const DiscoveredPeer& peer, std::uint64_t now);

// Keys in field order, for answers.
json::OrderedJson peer_in_field_order(const DiscoveredPeer& peer);
// Keys in byte order, for event payloads.
json::Json peer_in_key_order(const DiscoveredPeer& peer);

// A record from a code carries its session key; one from discovery never does.
inline bool from_code(const DiscoveredPeer& peer) { return peer.session_key.has_value(); }

// The record of a resolved service seen at `now`: its TXT properties looked up without regard to
// case (the first occurrence wins; no value or one that is not UTF-8 reads as empty). None
// without a device id, for the own device, or outside the `filter` family group.
std::optional<DiscoveredPeer> peer_from_sighting(const BrowseEvent& event, std::string_view own_id,
                                                 const std::optional<std::string>& filter,
                                                 std::uint64_t now);

// The record of a pairing code's data, as the argument reader gives it (a QRPairingInput in
// normal form), seen at `now`.
DiscoveredPeer peer_from_pairing_input(const json::Json& data, std::uint64_t now);

// Records a sighting unless a record from a code holds its id (a sighting must not drop the key
// or steer the receiver to another host). False when nothing was recorded.
bool record_sighting(P2PRecord& record, const DiscoveredPeer& peer);

// Removes the discovery record under `device_id`; false when there is none (or it is a code's).
bool forget_sighting(P2PRecord& record, const std::string& device_id);

}  // namespace vorda::p2p
