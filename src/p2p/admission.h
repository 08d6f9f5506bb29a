#pragma once
// Which connections the sharing server holds, in total and per peer address, and which of them
// give way when a cap is reached: the oldest whose head is unfinished, then the oldest transfer
// session without a proved key. A connection whose head is complete is never evicted.
//
// Eviction and the time limits of unfinished heads and of stalled peers act on the socket's
// descriptor with shutdown(2), from whichever thread notices: the connection's own pending wait
// then ends and the connection closes itself on its own thread. A connection gives its ticket
// back before it closes its descriptor, so a descriptor is never shut down after it was reused.
//
// A connection past its head is judged by what its peer takes: the admission's timer samples
// what the kernel has handed to the peer (peer_progress.h) ten times per write time limit, and
// a connection that owes its peer bytes and has seen none of them taken for the limit is
// dropped. So a slow but steady reader keeps its connection however large the answer, and the
// connection itself has nothing to report.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "p2p/server_limits.h"

namespace vorda::p2p {

class Admission : public std::enable_shared_from_this<Admission> {
  using Hook = boost::intrusive::list_member_hook<>;
  struct Peer;

 public:
  using Clock = std::chrono::steady_clock;

  // One connection's place. Its methods tell the admission what the connection has become.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    // The head is complete: never evicted from now on. False when the connection was already
    // evicted or timed out (its descriptor is shut down).
    bool established();
    // The head asked for the transfer channel: evictable until `authenticated`, and the oldest
    // such session goes when there are more than the caps allow. False as for `established`.
    bool unauthenticated_session();
    void authenticated();
    // Evicted or timed out (its descriptor shut down).
    bool dropped() const;

   private:
    friend class Admission;
    enum class Kind { pending, unauthenticated, established };
    Ticket(std::shared_ptr<Admission> owner, Peer* peer, int fd, Clock::time_point deadline);

    std::shared_ptr<Admission> owner_;
    Peer* peer_;
    int fd_;
    Kind kind_ = Kind::pending;
    bool dropped_ = false;
    Clock::time_point deadline_;  // of the head
    // What the peer had taken at the last sample, and when it was last seen taking (or owing
    // nothing).
    std::uint64_t taken_ = 0;
    Clock::time_point progress_at_;
    Clock::time_point next_sample_;
    Hook queue_hook_;    // in pending_ or unauthenticated_
    Hook peer_hook_;     // in the peer's evictable list
    Hook sampled_hook_;  // in sampled_
  };

  // Sets the caps for the connections admitted from now on and runs their time limits on `io`.
  void start(boost::asio::io_context& io, const ConnectionCaps& caps);

  // A place for a new connection from `peer` on descriptor `fd`, evicting another connection if
  // a cap is reached; none when every connection in the way is established.
  std::unique_ptr<Ticket> admit(const std::string& peer, int fd);

  std::size_t open() const;

 private:
  using QueueList =
      boost::intrusive::list<Ticket,
                             boost::intrusive::member_hook<Ticket, Hook, &Ticket::queue_hook_>>;
  using PeerList =
      boost::intrusive::list<Ticket,
                             boost::intrusive::member_hook<Ticket, Hook, &Ticket::peer_hook_>>;
  using SampledList =
      boost::intrusive::list<Ticket,
                             boost::intrusive::member_hook<Ticket, Hook, &Ticket::sampled_hook_>>;

  struct Peer {
    std::string address;
    std::size_t open = 0;
    PeerList evictable;  // oldest first
  };

  void drop_locked(Ticket& t);
  void forget_locked(Ticket& t);
  void sample_from_now_locked(Ticket& t);
  bool stalled_locked(Ticket& t, Clock::time_point now);
  Clock::duration sample_interval() const;
  void arm_locked();
  void sweep();

  mutable std::mutex mutex_;
  ConnectionCaps caps_;
  std::size_t total_ = 0;
  std::size_t unauthenticated_count_ = 0;
  std::unordered_map<std::string, Peer> peers_;
  QueueList pending_;          // oldest first; their head deadlines in the same order
  QueueList unauthenticated_;  // oldest first
  SampledList sampled_;        // past their heads, the next to sample first
  std::optional<boost::asio::steady_timer> timer_;
  Clock::time_point armed_for_ = Clock::time_point::max();
};

}  // namespace vorda::p2p
