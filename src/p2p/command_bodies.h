#pragma once
// The sharing commands' bodies, bound in the sharing rows. They run on the blocking pool and take
// the state's lock with a blocking acquire, once per call.

#include "commands/command.h"

namespace vorda::p2p {

// Every body has the one signature a row binds: commands::Answer(commands::CommandContext&).
using CommandBody = commands::Answer(commands::CommandContext&);

// The sending side: the server and what it tells a peer.
CommandBody start_p2p_server, stop_p2p_server, is_p2p_server_running, get_p2p_qr_pairing_data,
    get_p2p_local_addresses;

// The receiving side and discovery.
CommandBody stage_p2p_share, clear_p2p_share, fetch_p2p_share, start_p2p_discovery,
    stop_p2p_discovery, get_p2p_discovered_peers, add_p2p_peer_from_qr;

}  // namespace vorda::p2p
