// The sharing server: the accept loop and one HTTP connection object per peer, on the runtime's
// io threads. Sockets are non-blocking and each step is tried at once, waiting only when the
// kernel says so, so that a request is read, checked and answered on the thread that read it,
// without hops through strands or posts. A connection has one operation in flight at a time, so
// it needs no strand; the admission ends it from other threads only through shutdown(2).

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "p2p/request_head.h"
#include "p2p/server.h"
#include "p2p/session_keys.h"
#include "p2p/transfer_channel.h"
#include "support/logging.h"

namespace vorda::p2p {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Looked up once: every connection logs, and the lookup takes the log registry's lock.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto module = log::get("p2p");
  return module;
}

// The kernel caps the accept queue at net.core.somaxconn (4096 by default); a smaller queue
// overflows when a few hundred devices connect at once, and a peer whose connection the queue
// drops waits a whole second for its retransmission.
constexpr int kBacklog = 4096;
// Accepts taken in one turn before the loop lets the thread's other work run.
constexpr int kAcceptBatch = 256;

std::string endpoint_text(const tcp::endpoint& e) {
  const auto address = e.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), e.port());
  return fmt::format("{}:{}", address.to_string(), e.port());
}

// The outcome of a system call that answered `result` (-1 with errno on failure).
error_code io_result(ssize_t result) {
  return result < 0 ? error_code(errno, boost::system::system_category()) : error_code();
}

bool interrupted(const error_code& ec) { return ec == boost::system::errc::interrupted; }

bool would_block(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// One accepted connection: reads one request head, answers once and closes, or hands the
// connection to the transfer channel.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(asio::io_context& io, tcp::socket socket, std::shared_ptr<P2PState> state,
                 std::shared_ptr<const ServerIdentity> identity,
                 std::unique_ptr<Admission::Ticket> ticket)
      : io_(io.get_executor()),
        socket_(std::move(socket)),
        state_(std::move(state)),
        identity_(std::move(identity)),
        ticket_(std::move(ticket)) {}

  void start() { read(); }

 private:
  // Reads what has come, until the head is complete or the kernel has no more for now.
  void read() {
    const std::size_t cap = state_->limits.max_head_bytes;
    for (;;) {
      // One byte past the cap tells a head that is too long from one that just fits. The bytes
      // land in a buffer of the thread's and are kept in one sized to them, so a connection
      // whose head is still coming holds only what it sent.
      thread_local std::vector<char> scratch;
      const std::size_t room = cap + 1 - head_.size();
      if (scratch.size() < room) scratch.resize(room);
      const ssize_t got = ::recv(socket_.native_handle(), scratch.data(), room, MSG_DONTWAIT);
      const error_code ec = io_result(got);
      const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
      head_.append(scratch.data(), n);
      if (would_block(ec)) return wait_then(tcp::socket::wait_read, &HttpConnection::read);
      if (interrupted(ec)) continue;
      if (got == 0) {
        // The peer has said all it will: what came is the whole head.
        if (head_.empty()) return close();
        return on_head(head_.size());
      }
      if (ec) return close();
      if (const auto end = head_length(head_, line_start_)) {
        if (*end <= cap) return on_head(*end);
      }
      if (head_.size() > cap) {
        if (!ticket_->established()) return close();
        return write(header_too_large());
      }
    }
  }

  void on_head(std::size_t length) {
    RequestHead head = read_request_head(std::string_view(head_).substr(0, length));
    if (head.transfer_channel) {
      if (!ticket_->unauthenticated_session()) return close();
      run_transfer_session(std::move(socket_), std::string_view(head_).substr(0, length),
                           identity_->device_id, state_, std::move(ticket_));
      return;
    }
    if (!head.answerable() || !ticket_->established()) return close();
    head_.clear();
    head_.shrink_to_fit();
    request_ = std::move(head);
    if (!request_.token) return answer({});
    auto token = std::move(*request_.token);
    validate_and_read_share(*state_, std::move(token), [self = shared_from_this()](KeyedRead read) {
      // Granted at once, or on the thread that gave the lock back: an io thread goes on itself,
      // a command's thread hands the answer back to the io threads.
      auto executor = self->io_;
      if (executor.running_in_this_thread()) return self->answer(read);
      asio::post(executor, [self, read = std::move(read)] { self->answer(read); });
    });
  }

  void answer(const KeyedRead& read) {
    write(respond(request_.method, request_.path, read.valid, read.share, *identity_));
  }

  void write(Response response) {
    response_ = std::move(response);
    send();
  }

  // Writes head and body in as few calls as the kernel takes, waiting only when it is full.
  void send() {
    for (;;) {
      const std::string_view head = response_.head, body = response_.body;
      const std::size_t head_sent = std::min(sent_, head.size());
      const std::size_t body_sent = sent_ - head_sent;
      if (sent_ == head.size() + body.size()) return close();
      std::array<iovec, 2> parts{
          iovec{const_cast<char*>(head.data() + head_sent), head.size() - head_sent},
          iovec{const_cast<char*>(body.data() + body_sent), body.size() - body_sent}};
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = parts.size();
      const ssize_t wrote =
          ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      const error_code ec = io_result(wrote);
      const std::size_t n = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
      // Waits for room as long as the peer takes bytes; the admission judges that.
      if (would_block(ec)) return wait_then(tcp::socket::wait_write, &HttpConnection::send);
      if (interrupted(ec)) continue;
      if (ec || n == 0) return close();
      sent_ += n;
    }
  }

  // The kernel has no bytes, or no room, for now: `again` goes on once it has, unless the socket
  // ends first.
  void wait_then(tcp::socket::wait_type what, void (HttpConnection::*again)()) {
    socket_.async_wait(what, [self = shared_from_this(), again](const error_code& e) {
      if (e) return self->close();
      (self.get()->*again)();
    });
  }

  // The ticket goes back before the descriptor closes (admission.h says why).
  void close() {
    ticket_.reset();
    error_code ignored;
    socket_.close(ignored);
  }

  asio::io_context::executor_type io_;
  tcp::socket socket_;
  std::shared_ptr<P2PState> state_;
  std::shared_ptr<const ServerIdentity> identity_;
  std::unique_ptr<Admission::Ticket> ticket_;
  std::string head_;
  std::size_t line_start_ = 0;
  RequestHead request_;
  Response response_;
  std::size_t sent_ = 0;
};

// Out of descriptors or buffers: worth waiting a little for. A connection that the peer ended
// before it was taken is no failure of the loop at all.
bool transient_accept_error(const error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

bool peer_gone_before_accept(const error_code& ec) {
  return ec == asio::error::connection_aborted ||
         (ec.category() == boost::system::system_category() && ec.value() == EPROTO);
}

// The listener and its accept loop. The mutex serialises the loop's use of the acceptor with
// close(), which a command calls from the blocking pool: the socket is closed once close() returns.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, ServerIdentity identity, const std::shared_ptr<P2PState>& state,
           std::uint64_t generation)
      : io_(io),
        acceptor_(io),
        backoff_(io),
        identity_(std::make_shared<ServerIdentity>(std::move(identity))),
        state_(state),
        generation_(generation) {}

  tcp::acceptor& acceptor() { return acceptor_; }
  ServerIdentity& identity() { return *identity_; }

  void start() {
    asio::post(io_, [self = shared_from_this()] {
      logger()->info("P2P server started on port {}", self->identity_->port);
      self->wait();
    });
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
  }

 private:
  void wait() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         [self = shared_from_this()](const error_code& ec) {
                           if (ec == asio::error::operation_aborted || self->is_closed()) return;
                           if (ec) return self->failed(ec);
                           self->drain();
                         });
  }

  // Takes everything the queue holds, then waits again. Each connection but the last of a burst
  // is handed to another io thread; the last is served on this one, after the loop waits again,
  // so that a lone request goes from accept to answer without a thread hop.
  void drain() {
    std::shared_ptr<HttpConnection> last;
    for (int i = 0; i < kAcceptBatch; ++i) {
      tcp::socket socket(io_);
      tcp::endpoint peer;
      error_code ec;
      {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        acceptor_.accept(socket, peer, ec);
      }
      if (would_block(ec)) break;
      if (peer_gone_before_accept(ec)) continue;
      if (ec) {
        if (last) last->start();
        return failed(ec);
      }
      auto connection = admit(std::move(socket), peer);
      if (!connection) continue;
      if (last) asio::post(io_, [c = std::move(last)] { c->start(); });
      last = std::move(connection);
    }
    wait();
    if (last) last->start();
  }

  void failed(const error_code& ec) {
    logger()->error("P2P server accept error: {}", ec.message());
    if (transient_accept_error(ec)) {
      back_off();
    } else {
      end_on_own();
    }
  }

  // The connection object for an accepted socket, or none when the caps leave it no place.
  std::shared_ptr<HttpConnection> admit(tcp::socket socket, const tcp::endpoint& peer) {
    auto state = state_.lock();
    if (!state) return nullptr;
    auto ticket = state->admission->admit(peer.address().to_string(), socket.native_handle());
    if (!ticket) return nullptr;  // every connection in the way is established: this one closes
    logger()->info("[P2P] connection from {}", endpoint_text(peer));
    return std::make_shared<HttpConnection>(io_, std::move(socket), std::move(state), identity_,
                                            std::move(ticket));
  }

  // Out of descriptors or buffers: wait a little and go on instead of spinning or giving up.
  void back_off() {
    auto state = state_.lock();
    std::lock_guard lock(mutex_);
    if (closed_ || !state) return;
    backoff_.expires_after(state->limits.accept_backoff);
    backoff_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->wait();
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
  // Shared by every connection: the identity a server was started with never changes.
  std::shared_ptr<ServerIdentity> identity_;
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
                                   ServerIdentity identity, const std::shared_ptr<P2PState>& state,
                                   std::uint64_t generation) {
  const rlim_t open_files = raise_descriptor_limit(state->limits);
  state->admission->start(io, caps_within(state->limits, open_files));
  auto listener = std::make_shared<Listener>(io, std::move(identity), state, generation);
  auto& acceptor = listener->acceptor();
  error_code ec;
  const tcp::endpoint where(asio::ip::address_v4::any(), port);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (!ec) acceptor.non_blocking(true, ec);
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
