#pragma once
// The receiving side's and discovery's command bodies, bound in the sharing rows. Like the
// server's they run on the blocking pool and take the state's lock with a blocking acquire.

#include "commands/command.h"

namespace vorda::p2p {

commands::Answer stage_p2p_share(commands::CommandContext& c);
commands::Answer clear_p2p_share(commands::CommandContext& c);
commands::Answer fetch_p2p_share(commands::CommandContext& c);
commands::Answer start_p2p_discovery(commands::CommandContext& c);
commands::Answer stop_p2p_discovery(commands::CommandContext& c);
commands::Answer get_p2p_discovered_peers(commands::CommandContext& c);
commands::Answer add_p2p_peer_from_qr(commands::CommandContext& c);

}  // namespace vorda::p2p
