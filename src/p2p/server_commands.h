#pragma once
// The server commands: start_p2p_server, stop_p2p_server, is_p2p_server_running,
// get_p2p_qr_pairing_data and get_p2p_local_addresses. Bodies run on the blocking pool and take
// the state's lock with a blocking acquire, once per call.

#include "shell/command.h"

namespace vorda::p2p {

void bind(commands::Binder& binder);

}  // namespace vorda::p2p
