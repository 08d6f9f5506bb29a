#pragma once
// The WebSocket channel on /transfer: a peer authenticates with a session key, then sends data
// in chunks, acknowledged at each transfer's last chunk. Runs on the connection's strand.

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "p2p/p2p_state.h"

namespace vorda::p2p {

// Takes over the connection whose upgrade request head the server has read (`head`, up to its
// empty line), answers the handshake and runs the session, on a strand of its own, until it
// ends. `ticket` keeps the connection counted for the session's life and is told when the peer
// proves its key.
void run_transfer_session(boost::asio::ip::tcp::socket socket, std::string_view head,
                          std::string device_id, std::shared_ptr<P2PState> state,
                          std::unique_ptr<Admission::Ticket> ticket);

}  // namespace vorda::p2p
