// TXT records into a discovered peer. The input is a resolved service as the responder reports
// it: a port (two bytes), then the TXT strings in their wire form (a length byte, then the
// string; "key=value", a key without '=' having no value), several services one after another
// split at a zero length. Each becomes a record through the discovery rules and is recorded as a
// sighting. Beyond no fault: a recorded peer has a device id that is not the own one, its texts
// are UTF-8, its JSON forms read back; the map never holds more sightings than its cap, and a
// record from a code is never replaced or forgotten by a sighting.

#include "fuzz_check.h"
#include "p2p/discovered_peers.h"
#include "support/json.h"
#include "support/unicode.h"

namespace p2p = vorda::p2p;
namespace json = vorda::json;

namespace {

constexpr std::string_view kOwnId = "own-device";
constexpr std::string_view kCodedId = "coded-device";

struct Reader {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool more() const { return at < end; }
  std::uint8_t byte() { return at < end ? *at++ : 0; }
  std::string bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - at));
    std::string out(reinterpret_cast<const char*>(at), n);
    at += n;
    return out;
  }
};

p2p::BrowseEvent next_event(Reader& in, std::size_t index) {
  p2p::BrowseEvent event;
  event.full_name = "vadarurer-" + std::to_string(index % 7) + "._vadarurer._tcp.local.";
  event.port = static_cast<std::uint16_t>(in.byte() << 8 | in.byte());
  event.addresses = {"192.0.2." + std::to_string(index % 250 + 1)};
  while (in.more()) {
    const std::size_t length = in.byte();
    if (length == 0) break;
    std::string item = in.bytes(length);
    const auto eq = item.find('=');
    if (eq == std::string::npos)
      event.properties.emplace_back(std::move(item), std::nullopt);
    else
      event.properties.emplace_back(item.substr(0, eq), item.substr(eq + 1));
  }
  return event;
}

void check_peer(const p2p::DiscoveredPeer& peer) {
  FUZZ_CHECK(!peer.device_id.empty() && peer.device_id != kOwnId);
  FUZZ_CHECK(!p2p::from_code(peer));
  for (const auto* text : {&peer.device_id, &peer.device_name, &peer.device_type})
    FUZZ_CHECK(vorda::unicode::valid_utf8(*text));
  for (const auto* text : {&peer.family_group_id, &peer.public_key})
    FUZZ_CHECK(!*text || (!(*text)->empty() && vorda::unicode::valid_utf8(**text)));
  const auto back = json::parse(json::dump(p2p::peer_in_key_order(peer)));
  FUZZ_CHECK(back.ok() && (*back)["deviceId"] == peer.device_id &&
             (*back)["deviceName"] == peer.device_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, data + size};
  p2p::P2PRecord record;
  p2p::DiscoveredPeer coded;
  coded.device_id = kCodedId;
  coded.session_key = "key";
  record.discovered_peers.emplace(coded.device_id, coded);
  // The filter of a discovery started for one family group, for every other input.
  const std::optional<std::string> filter =
      size % 2 ? std::optional<std::string>("family") : std::nullopt;

  for (std::size_t index = 0; in.more(); ++index) {
    const auto event = next_event(in, index);
    const auto peer = p2p::peer_from_sighting(event, kOwnId, filter, 1000 + index);
    if (!peer) continue;
    check_peer(*peer);
    if (filter) FUZZ_CHECK(peer->family_group_id == filter);
    const bool recorded = p2p::record_sighting(record, *peer);
    FUZZ_CHECK(recorded == (peer->device_id != kCodedId));
    if (index % 3 == 2) p2p::forget_sighting(record, peer->device_id);
  }
  FUZZ_CHECK(record.discovered_peers.at(std::string(kCodedId)).session_key == "key");
  FUZZ_CHECK(record.discovered_peers.size() <= p2p::kMaxDiscoveryRecords + 1);
  return 0;
}
