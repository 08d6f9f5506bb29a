#pragma once
// The sharing server's listener and accept loop. Connections run on the runtime's io threads
// (a request on the thread that read it, a transfer session on a strand of its own) and outlive
// the loop: stopping the server ends no request in progress and no open transfer session.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

#include "p2p/http_routes.h"
#include "p2p/p2p_state.h"
#include "support/result.h"

namespace vorda::p2p {

struct RunningServer {
  std::uint16_t port = 0;
  std::unique_ptr<TaskHandle> task;  // abort() closes the listener before it returns
};

// Binds 0.0.0.0:`port` (0: any free port) with SO_REUSEADDR, so that a restart on the same port
// is not refused for the closed server's TIME_WAIT sockets (Linux still refuses a port that
// another socket listens on), and starts the accept loop. Raises the descriptor limit for the
// connection caps first (server_limits.h). `identity.port` is filled in with the bound port.
// Errors: "Failed to bind: {}", "Failed to get port: {}".
Result<RunningServer> start_server(boost::asio::io_context& io, std::uint16_t port,
                                   ServerIdentity identity, const std::shared_ptr<P2PState>& state,
                                   std::uint64_t generation);

}  // namespace vorda::p2p
