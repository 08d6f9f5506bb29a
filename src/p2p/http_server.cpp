// The sharing server on Boost.Beast: the accept loop and one HTTP connection object per peer.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <fmt/format.h>
#include <array>
#include <mutex>
#include <optional>

#include "p2p/server.h"
#include "p2p/session_keys.h"
#include "p2p/transfer_channel.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

auto logger() { return log::get("p2p"); }

constexpr int kBacklog = 128;

std::string endpoint_text(const tcp::endpoint& e) {
  const auto address = e.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), e.port());
  return fmt::format("{}:{}", address.to_string(), e.port());
}

// Runs `work` with the record under its lock, then `done` with its result on `executor`.
template <class Executor, class Work, class Done>
void with_record(const P2PState& state, Executor executor, Work work, Done done) {
  state.record->async_acquire([executor, work = std::move(work),
                               done = std::move(done)](AsyncLock<P2PRecord>::Guard guard) mutable {
    auto result = work(*guard);
    guard.release();
    asio::post(executor, [done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  });
}

bool wants_transfer_channel(const http::request<http::empty_body>& request) {
  if (request.target() != "/transfer") return false;
  for (auto const& token : http::token_list(request[http::field::upgrade]))
    if (beast::iequals(token, "websocket")) return true;
  return false;
}

// One accepted connection: reads one request head within its time limit, answers once and
// closes, or hands the connection to the transfer channel.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, std::shared_ptr<P2PState> state, ServerIdentity identity,
                 std::unique_ptr<ConnectionTally::Slot> slot)
      : stream_(std::move(socket)),
        state_(std::move(state)),
        identity_(std::move(identity)),
        slot_(std::move(slot)) {}

  void start() {
    const ServerLimits& limits = state_->limits;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
    stream_.expires_after(limits.head_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

 private:
  void on_head(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      write(header_too_large());
      return;
    }
    if (ec) {
      close();  // a peer that closed, stalled or sent no HTTP gets no answer
      return;
    }
    auto& request = parser_->get();
    if (wants_transfer_channel(request)) {
      run_transfer_session(std::move(stream_), parser_->release(), identity_.device_id, state_,
                           std::move(slot_));
      return;
    }
    // The first Authorization field decides; a later one is not looked at.
    std::optional<std::string> token;
    for (auto const& field : request) {
      if (beast::iequals(field.name_string(), "authorization")) {
        token = bearer_token(field.value());
        break;
      }
    }
    if (!token) {
      answer(false, nullptr);
      return;
    }
    validate_session_key(*state_, std::move(*token), [self = shared_from_this()](bool valid) {
      asio::post(self->stream_.get_executor(), [self, valid] { self->on_validated(valid); });
    });
  }

  void on_validated(bool valid) {
    if (!valid) {
      answer(false, nullptr);
      return;
    }
    with_record(
        *state_, stream_.get_executor(), [](P2PRecord& record) { return record.staged_share; },
        [self = shared_from_this()](std::shared_ptr<const StagedShare> share) {
          self->answer(true, std::move(share));
        });
  }

  void answer(bool authorized, std::shared_ptr<const StagedShare> share) {
    const auto& request = parser_->get();
    write(respond(request.method_string(), request.target(), authorized, share, identity_));
  }

  void write(Response response) {
    response_ = std::move(response);
    stream_.expires_after(state_->limits.write_timeout);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(response_.head),
                                              asio::buffer(response_.body)};
    asio::async_write(
        stream_, buffers,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<P2PState> state_;
  ServerIdentity identity_;
  std::unique_ptr<ConnectionTally::Slot> slot_;
  Response response_;
};

bool transient_accept_error(const beast::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

// The listener and its accept loop. The mutex serialises the loop's starts of an accept with
// close(), which a command calls from the blocking pool: the socket is closed once close() returns.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, ServerIdentity identity, std::shared_ptr<P2PState> state,
           std::uint64_t generation)
      : io_(io),
        acceptor_(io),
        backoff_(io),
        identity_(std::move(identity)),
        state_(std::move(state)),
        generation_(generation) {}

  tcp::acceptor& acceptor() { return acceptor_; }
  ServerIdentity& identity() { return identity_; }

  void start() {
    asio::post(io_, [self = shared_from_this()] {
      logger()->info("P2P server started on port {}", self->identity_.port);
      self->accept();
    });
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
  }

 private:
  void accept() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->on_accept(ec, std::move(socket));
                           });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || is_closed()) return;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      accept();
      return;
    }
    if (ec) {
      logger()->error("P2P server accept error: {}", ec.message());
      if (transient_accept_error(ec)) {
        back_off();
      } else {
        end_on_own();
      }
      return;
    }
    serve(std::move(socket));
    accept();
  }

  void serve(tcp::socket socket) {
    auto state = state_.lock();
    if (!state) return;
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    auto slot = state->connections->try_take(peer.address().to_string(), state->limits);
    if (!slot) return;  // over a cap: the socket closes as it goes out of scope
    logger()->info("[P2P] connection from {}", endpoint_text(peer));
    std::make_shared<HttpConnection>(std::move(socket), state, identity_, std::move(slot))->start();
  }

  // Out of descriptors or buffers: wait a little and go on instead of spinning or giving up.
  void back_off() {
    auto state = state_.lock();
    std::lock_guard lock(mutex_);
    if (closed_ || !state) return;
    backoff_.expires_after(state->limits.accept_backoff);
    backoff_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->accept();
    });
  }

  // The loop ends by itself: the state forgets this server only if no newer start replaced it.
  void end_on_own() {
    close();
    auto state = state_.lock();
    if (!state) return;
    state->record->async_acquire([generation = generation_](AsyncLock<P2PRecord>::Guard record) {
      if (record->server_generation != generation) return;
      record->server_port.reset();
      auto task = std::move(record->server_task);
      record.release();
    });
  }

  bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_;
  ServerIdentity identity_;
  // Weak: the state owns this loop through its task handle.
  std::weak_ptr<P2PState> state_;
  std::uint64_t generation_;
  std::mutex mutex_;
  bool closed_ = false;
};

class ServerTask : public TaskHandle {
 public:
  explicit ServerTask(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
  void abort() override { listener_->close(); }

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace

Result<RunningServer> start_server(asio::io_context& io, std::uint16_t port,
                                   ServerIdentity identity, std::shared_ptr<P2PState> state,
                                   std::uint64_t generation) {
  auto listener = std::make_shared<Listener>(io, std::move(identity), std::move(state), generation);
  auto& acceptor = listener->acceptor();
  beast::error_code ec;
  const tcp::endpoint where(asio::ip::address_v4::any(), port);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) return err(fmt::format("Failed to bind: {}", ec.message()));
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) {
    listener->close();
    return err(fmt::format("Failed to get port: {}", ec.message()));
  }
  listener->identity().port = bound.port();
  listener->start();
  return RunningServer{bound.port(), std::make_unique<ServerTask>(listener)};
}

}  // namespace vorda::p2p
