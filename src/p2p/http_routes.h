#pragma once
// The sharing server's route table and its response texts, apart from the sockets: what a request
// of one method and target gets, given whether its key was accepted and what is staged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/p2p_state.h"

namespace vorda::p2p {

inline constexpr std::string_view kProtocol = "vadarurer-p2p-v1";

// The identity the server was started with; /info reports it, whatever the state holds later.
struct ServerIdentity {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> family_group_id;
  std::uint16_t port = 0;
};

// A response as bytes: the head (or a whole fixed text) and a body owned by `keep`, so that a
// staged share's prepared body goes out without a copy.
struct Response {
  std::string head;
  std::string_view body;
  std::shared_ptr<const void> keep;
};

// Chooses and formats the response, writing the route's log line.
Response respond(std::string_view method, std::string_view target, bool authorized,
                 const std::shared_ptr<const StagedShare>& share, const ServerIdentity& identity);

// The answer to a request head past the size cap.
Response header_too_large();

}  // namespace vorda::p2p
