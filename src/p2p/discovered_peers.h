#pragma once
// The rules of the discovered-peers map: the freshness of a record, its two JSON forms, and how
// a sighting from discovery is recorded and forgotten.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "p2p/p2p_state.h"
#include "support/json.h"

namespace vorda::p2p {

inline constexpr std::uint64_t kFreshForMs = 30'000;
// Discovery records beyond this evict the stalest; records from a code are never evicted.
inline constexpr std::size_t kMaxDiscoveryRecords = 256;

// Seen less than 30 s ago; a `last_seen` after `now` (clock set back) is not fresh.
bool is_fresh_peer(const DiscoveredPeer& peer, std::uint64_t now);

// Keys in field order, for answers.
json::OrderedJson peer_in_field_order(const DiscoveredPeer& peer);
// Keys in byte order, for event payloads.
json::Json peer_in_key_order(const DiscoveredPeer& peer);

// A record from a code carries its session key; one from discovery never does.
inline bool from_code(const DiscoveredPeer& peer) { return peer.session_key.has_value(); }

// Records a sighting unless a record from a code holds its id (a sighting must not drop the key
// or steer the receiver to another host). False when nothing was recorded.
bool record_sighting(P2PRecord& record, const DiscoveredPeer& peer);

// Removes the discovery record under `device_id`; false when there is none (or it is a code's).
bool forget_sighting(P2PRecord& record, const std::string& device_id);

}  // namespace vorda::p2p
