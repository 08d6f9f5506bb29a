#pragma once
// The transfer channel's messages, apart from the WebSocket: what a peer's text message asks for,
// and the replies, compact JSON with keys in byte order.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorda::p2p {

struct TransferMessage {
  enum class Kind { Ignored, Auth, Data, Complete, Error };
  Kind kind = Kind::Ignored;
  std::string transfer_id = "unknown";
  std::string session_key;  // auth: the payload's key, or empty
  std::uint64_t chunk_bytes = 0;
  bool is_last = false;
  std::string peer_error = "Unknown";  // error
};

// Reads one text message; text that is not JSON, or of an unknown type, is Ignored.
TransferMessage read_transfer_message(std::string_view text);

std::string auth_ack(std::string_view transfer_id);
std::string data_ack(std::string_view transfer_id);
std::string invalid_session_reply(std::string_view transfer_id);
std::string not_authenticated_reply(std::string_view transfer_id);

}  // namespace vorda::p2p
