#include "p2p/transfer_channel.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <string_view>

#include "p2p/session_keys.h"
#include "p2p/transfer_messages.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

auto logger() { return log::get("p2p"); }

class TransferSession : public std::enable_shared_from_this<TransferSession> {
 public:
  TransferSession(asio::ip::tcp::socket socket, http::request<http::empty_body> request,
                  std::string device_id, std::shared_ptr<P2PState> state,
                  std::unique_ptr<Admission::Ticket> ticket)
      : ws_(std::move(socket)),
        request_(std::move(request)),
        auth_deadline_(ws_.get_executor()),
        device_id_(std::move(device_id)),
        state_(std::move(state)),
        ticket_(std::move(ticket)) {}

  void start() {
    const ServerLimits& limits = state_->limits;
    // The WebSocket keeps its own time: a handshake limit, then an idle limit while open.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits.head_timeout;
    timeout.idle_timeout = limits.idle_timeout;
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    // Beast refuses a longer message with close 1009 "message too big", before its payload is
    // buffered; the full size comes with an accepted key.
    ws_.read_message_max(limits.max_unauthenticated_message_bytes);
    // A peer that never proves a key loses the connection, whatever else it sends.
    auth_deadline_.expires_after(limits.auth_timeout);
    auth_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->authenticated_) self->end();
    });
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        logger()->warn("[P2P WS] Handshake failed: {}", ec.message());
        self->end();
        return;
      }
      self->read();
    });
  }

 private:
  void read() {
    if (ended_) return;
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ended_) return;
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == beast::http::error::end_of_stream) {
      end();
      return;
    }
    if (ec) {
      logger()->warn("[P2P WS] Read error: {}", ec.message());
      end();
      return;
    }
    if (!ws_.got_text()) {
      read();
      return;
    }
    // A flat buffer holds the message in one piece from its start: parse it where it lies, with
    // the buffer's room behind it as the reader's padding.
    const auto bytes = buffer_.data();
    handle(reader_.read(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()),
                        buffer_.capacity() - bytes.size()));
  }

  void handle(TransferMessage m) {
    using Kind = TransferMessage::Kind;
    switch (m.kind) {
      case Kind::Ignored:
        read();
        return;
      case Kind::Auth:
        authenticate(std::move(m));
        return;
      case Kind::Data:
        data(m);
        return;
      case Kind::Complete:
        logger()->info("[P2P WS] Transfer {} complete by peer", log::printable(m.transfer_id));
        end();
        return;
      case Kind::Error:
        logger()->warn("[P2P WS] Peer error: {}", log::printable(m.peer_error));
        end();
        return;
    }
  }

  void authenticate(TransferMessage m) {
    auto key = std::move(m.session_key);
    validate_session_key(*state_, std::move(key),
                         [self = shared_from_this(), id = std::move(m.transfer_id)](bool valid) {
                           asio::post(self->ws_.get_executor(),
                                      [self, id, valid] { self->on_validated(id, valid); });
                         });
  }

  void on_validated(const std::string& transfer_id, bool valid) {
    if (ended_) return;
    if (valid) {
      authenticated_ = true;
      ticket_->authenticated();
      auth_deadline_.cancel();
      ws_.read_message_max(state_->limits.max_message_bytes);
      logger()->info("[P2P WS] device {}: peer authenticated via sessionKey (transfer {})",
                     log::printable(device_id_), log::printable(transfer_id));
      send(auth_ack(transfer_id), [this] { read(); });
    } else {
      logger()->warn("[P2P WS] device {}: rejected auth (invalid/expired sessionKey, transfer {})",
                     log::printable(device_id_), log::printable(transfer_id));
      send(invalid_session_reply(transfer_id), [this] { end(); });
    }
  }

  void data(const TransferMessage& m) {
    if (!authenticated_) {
      send(not_authenticated_reply(m.transfer_id), [this] { read(); });
      return;
    }
    received_ += m.chunk_bytes;
    if (!m.is_last) {
      read();
      return;
    }
    send(data_ack(m.transfer_id), [this, id = m.transfer_id] {
      logger()->info("[P2P WS] Transfer {} complete: {} bytes", log::printable(id), received_);
      received_ = 0;
      read();
    });
  }

  // Sends one text message; whatever the outcome, `then` runs (a broken connection shows at the
  // next read).
  template <class Then>
  void send(std::string text, Then then) {
    outgoing_ = std::move(text);
    ws_.text(true);
    ws_.async_write(asio::buffer(outgoing_), [self = shared_from_this(), then = std::move(then)](
                                                 beast::error_code, std::size_t) mutable {
      if (!self->ended_) then();
    });
  }

  // Ends by closing the connection, without a close handshake of our own. The ticket goes back
  // before the descriptor closes (admission.h says why).
  void end() {
    if (ended_) return;
    ended_ = true;
    auth_deadline_.cancel();
    ticket_.reset();
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::empty_body> request_;
  asio::steady_timer auth_deadline_;
  beast::flat_buffer buffer_;
  TransferMessageReader reader_;
  std::string outgoing_;
  std::string device_id_;
  std::shared_ptr<P2PState> state_;
  std::unique_ptr<Admission::Ticket> ticket_;
  bool authenticated_ = false;
  bool ended_ = false;
  std::uint64_t received_ = 0;
};

}  // namespace

void run_transfer_session(asio::ip::tcp::socket socket, std::string_view head,
                          std::string device_id, std::shared_ptr<P2PState> state,
                          std::unique_ptr<Admission::Ticket> ticket) {
  // The handshake reads the upgrade request by the WebSocket's own, stricter rules.
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(state->limits.max_head_bytes));
  beast::error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
  if (ec) {
    logger()->warn("[P2P WS] Handshake failed: {}", ec.message());
    ticket.reset();
    return;
  }
  // The WebSocket runs timers beside its reads and writes, so it gets a strand; the descriptor
  // moves onto a socket bound to it.
  auto strand = asio::make_strand(socket.get_executor());
  const auto protocol = socket.local_endpoint(ec).protocol();
  const auto fd = ec ? -1 : socket.release(ec);
  if (ec) {
    ticket.reset();
    return;
  }
  asio::ip::tcp::socket on_strand(strand);
  on_strand.assign(protocol, fd, ec);
  if (ec) {
    ticket.reset();
    ::close(fd);
    return;
  }
  std::make_shared<TransferSession>(std::move(on_strand), parser.release(), std::move(device_id),
                                    std::move(state), std::move(ticket))
      ->start();
}

}  // namespace vorda::p2p
