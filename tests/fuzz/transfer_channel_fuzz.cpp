// The transfer channel's WebSocket side, in process. The session itself is bound to its socket
// and strand (p2p/transfer_channel.cpp), so this runs the pieces it is made of over an in-memory
// stream instead of a socket: the upgrade head the server hands over, Beast's handshake and frame
// reader with the session's message caps, and the session's message reader on every text
// message. The input is the bytes a peer sends after its upgrade request (masked frames).
// Beyond no fault: a message past the cap never reaches the reader, the reader agrees with the
// reference read, and a key the session accepts raises the cap as the session does.

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket.hpp>

#include "fuzz_check.h"
#include "p2p/server_limits.h"
#include "p2p/transfer_messages.h"

namespace p2p = vorda::p2p;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::string_view kUpgradeHead =
    "GET /transfer HTTP/1.1\r\n"
    "Host: 127.0.0.1:4000\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";
constexpr std::string_view kKey = "fuzz-key";

bool same(const p2p::TransferMessage& a, const p2p::TransferMessage& b) {
  return a.kind == b.kind && a.transfer_id == b.transfer_id && a.session_key == b.session_key &&
         a.chunk_bytes == b.chunk_bytes && a.is_last == b.is_last && a.peer_error == b.peer_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller caps than the server's, so that the fuzzer reaches both within its input sizes.
  p2p::ServerLimits limits;
  limits.max_unauthenticated_message_bytes = 256;
  limits.max_message_bytes = 4096;

  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  beast::error_code ec;
  parser.put(boost::asio::buffer(kUpgradeHead.data(), kUpgradeHead.size()), ec);
  FUZZ_CHECK(!ec && parser.is_header_done());

  boost::asio::io_context io;
  beast::test::stream server(io), peer(io);
  server.connect(peer);
  peer.write_some(boost::asio::buffer(data, size), ec);
  peer.close();

  websocket::stream<beast::test::stream&> ws(server);
  std::size_t cap = limits.max_unauthenticated_message_bytes;
  ws.read_message_max(cap);
  ws.accept(parser.release(), ec);
  FUZZ_CHECK(!ec);

  p2p::TransferMessageReader reader;
  bool authenticated = false;
  for (int messages = 0; messages < 64; ++messages) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) break;
    FUZZ_CHECK(buffer.size() <= cap);
    if (!ws.got_text()) continue;
    const auto bytes = buffer.data();
    const std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
    const auto message = reader.read(text, buffer.capacity() - bytes.size());
    FUZZ_CHECK(same(message, p2p::read_transfer_message(text)));
    if (message.kind == p2p::TransferMessage::Kind::Auth && message.session_key == kKey &&
        !authenticated) {
      authenticated = true;
      cap = limits.max_message_bytes;
      ws.read_message_max(cap);
    }
    // The replies go out as text frames, as the session sends them.
    ws.text(true);
    ws.write(boost::asio::buffer(p2p::data_ack(message.transfer_id)), ec);
    if (ec) break;
  }
  return 0;
}
