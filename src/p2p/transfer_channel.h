#pragma once
// The WebSocket channel on /transfer: a peer authenticates with a session key, then sends data
// in chunks, acknowledged at each transfer's last chunk. Runs on the connection's strand.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>
#include <string>

#include "p2p/p2p_state.h"

namespace vorda::p2p {

// Takes over the connection whose upgrade request head has been read, answers the handshake and
// runs the session until it ends. `slot` keeps the connection counted for the session's life.
void run_transfer_session(boost::beast::tcp_stream stream,
                          boost::beast::http::request<boost::beast::http::empty_body> request,
                          std::string device_id, std::shared_ptr<P2PState> state,
                          std::unique_ptr<ConnectionTally::Slot> slot);

}  // namespace vorda::p2p
