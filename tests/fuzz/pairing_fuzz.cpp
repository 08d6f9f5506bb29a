// The pairing input: a code's data as the page passes it to add_p2p_peer_from_qr, read by the
// command's declared arguments into the record a code makes. Beyond no fault: the record carries
// the code's key and port, its two JSON forms read back to the same fields, and no discovery
// sighting afterwards replaces it.

#include "commands/command.h"
#include "fuzz_check.h"
#include "p2p/discovered_peers.h"
#include "p2p/p2p_commands.h"
#include "support/json_arguments.h"

namespace p2p = vorda::p2p;
namespace json = vorda::json;

namespace {

const vorda::commands::CommandDef& pairing_row() {
  for (const auto& row : p2p::command_rows())
    if (row.name == "add_p2p_peer_from_qr") return row;
  std::abort();
}

void check_forms(const p2p::DiscoveredPeer& peer) {
  for (const auto& text :
       {json::dump(p2p::peer_in_key_order(peer)), json::dump(p2p::peer_in_field_order(peer))}) {
    const auto back = json::parse(text);
    FUZZ_CHECK(back.ok() && back->is_object());
    FUZZ_CHECK((*back)["port"] == peer.port);
    FUZZ_CHECK((*back)["lastSeen"] == peer.last_seen);
    FUZZ_CHECK((*back)["addresses"].size() == peer.addresses.size());
    FUZZ_CHECK(back->contains("sessionKey") == peer.session_key.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vorda::fuzz::text_of(data, size);
  auto parsed = json::parse_arguments(text);
  if (!parsed || !parsed->object.is_object()) return 0;
  vorda::shell::Payload payload;
  payload.json = std::move(*parsed);
  const auto& row = pairing_row();
  auto args = vorda::commands::read_arguments(row.name, row.args, payload);
  if (!args) return 0;

  const auto& input = args->get("data");
  const p2p::DiscoveredPeer peer = p2p::peer_from_pairing_input(input, 1000);
  FUZZ_CHECK(p2p::from_code(peer) && *peer.session_key == input["sessionKey"]);
  FUZZ_CHECK(peer.port == input["port"].get<std::uint16_t>());
  if (input["ipAddress"].is_null())
    FUZZ_CHECK(peer.ip_address == (peer.addresses.empty() ? "" : peer.addresses.front()));
  check_forms(peer);

  p2p::P2PRecord record;
  record.discovered_peers.insert_or_assign(peer.device_id, peer);
  p2p::DiscoveredPeer sighting = peer;
  sighting.session_key.reset();
  sighting.ip_address = "192.0.2.1";
  FUZZ_CHECK(!p2p::record_sighting(record, sighting));
  FUZZ_CHECK(!p2p::forget_sighting(record, peer.device_id));
  FUZZ_CHECK(record.discovered_peers.at(peer.device_id).session_key == peer.session_key);
  return 0;
}
