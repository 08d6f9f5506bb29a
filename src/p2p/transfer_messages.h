#pragma once
// The transfer channel's messages, apart from the WebSocket: what a peer's text message asks for,
// and the replies, compact JSON with keys in byte order.

#include <cstdint>
#include <memory>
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

// Reads one text message with the reference JSON reader; text that is not JSON, or of an unknown
// type, is Ignored.
TransferMessage read_transfer_message(std::string_view text);

// Gives every text the answer read_transfer_message gives it, at the wire's pace: a data message
// is mostly one long chunk whose length is all the channel wants, which the reference reads a
// character at a time into a tree. simdjson reads it where it lies; a text simdjson refuses or
// could read otherwise than the reference (nesting near the reference's limit, an escaped lone
// surrogate, a byte order mark) goes to the reference. One per session: simdjson's buffers are
// kept from one message to the next instead of being allocated for each.
class TransferMessageReader {
 public:
  TransferMessageReader();
  ~TransferMessageReader();
  TransferMessageReader(const TransferMessageReader&) = delete;
  TransferMessageReader& operator=(const TransferMessageReader&) = delete;

  // `spare` is how many bytes of the buffer that holds `text` follow it and may be read (never
  // written): with enough of them, simdjson parses the text in place instead of copying it.
  TransferMessage read(std::string_view text, std::size_t spare = 0);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string auth_ack(std::string_view transfer_id);
std::string data_ack(std::string_view transfer_id);
std::string invalid_session_reply(std::string_view transfer_id);
std::string not_authenticated_reply(std::string_view transfer_id);

}  // namespace vorda::p2p
