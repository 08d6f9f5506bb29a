#pragma once
// The server commands' bodies, bound in the sharing rows. They run on the blocking pool and take
// the state's lock with a blocking acquire, once per call.

#include "commands/command.h"

namespace vorda::p2p {

commands::Answer start_p2p_server(commands::CommandContext& c);
commands::Answer stop_p2p_server(commands::CommandContext& c);
commands::Answer is_p2p_server_running(commands::CommandContext& c);
commands::Answer get_p2p_qr_pairing_data(commands::CommandContext& c);
commands::Answer get_p2p_local_addresses(commands::CommandContext& c);

}  // namespace vorda::p2p
