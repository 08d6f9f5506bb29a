#include "p2p/admission.h"

#include <sys/socket.h>

#include <algorithm>

#include "p2p/peer_progress.h"

namespace vorda::p2p {

Admission::Ticket::Ticket(std::shared_ptr<Admission> owner, Peer* peer, int fd,
                          Clock::time_point deadline)
    : owner_(std::move(owner)), peer_(peer), fd_(fd), deadline_(deadline) {}

Admission::Ticket::~Ticket() {
  std::lock_guard lock(owner_->mutex_);
  if (!dropped_) owner_->forget_locked(*this);
}

bool Admission::Ticket::established() {
  std::lock_guard lock(owner_->mutex_);
  if (dropped_) return false;
  if (queue_hook_.is_linked()) {
    (kind_ == Kind::pending ? owner_->pending_ : owner_->unauthenticated_)
        .erase(QueueList::s_iterator_to(*this));
  }
  if (kind_ == Kind::unauthenticated) --owner_->unauthenticated_count_;
  if (peer_hook_.is_linked()) peer_->evictable.erase(PeerList::s_iterator_to(*this));
  kind_ = Kind::established;
  owner_->sample_from_now_locked(*this);
  return true;
}

bool Admission::Ticket::unauthenticated_session() {
  Admission& a = *owner_;
  std::lock_guard lock(a.mutex_);
  if (dropped_) return false;
  if (kind_ != Kind::pending) return true;
  a.pending_.erase(QueueList::s_iterator_to(*this));
  kind_ = Kind::unauthenticated;
  a.unauthenticated_.push_back(*this);
  ++a.unauthenticated_count_;
  a.sample_from_now_locked(*this);
  while (a.unauthenticated_count_ > a.caps_.unauthenticated_sessions)
    a.drop_locked(a.unauthenticated_.front());
  return true;
}

void Admission::Ticket::authenticated() { established(); }

bool Admission::Ticket::dropped() const {
  std::lock_guard lock(owner_->mutex_);
  return dropped_;
}

void Admission::start(boost::asio::io_context& io, const ConnectionCaps& caps) {
  std::lock_guard lock(mutex_);
  caps_ = caps;
  if (!timer_) timer_.emplace(io);
}

std::unique_ptr<Admission::Ticket> Admission::admit(const std::string& address, int fd) {
  std::lock_guard lock(mutex_);
  if (auto known = peers_.find(address);
      known != peers_.end() && known->second.open >= caps_.per_peer) {
    // A peer at its cap makes room with its own oldest unfinished connection, never another's.
    if (known->second.evictable.empty()) return nullptr;
    drop_locked(known->second.evictable.front());
  }
  if (total_ >= caps_.total) {
    if (!pending_.empty()) {
      drop_locked(pending_.front());
    } else if (!unauthenticated_.empty()) {
      drop_locked(unauthenticated_.front());
    } else {
      return nullptr;
    }
  }
  Peer& peer = peers_[address];
  if (peer.address.empty()) peer.address = address;
  std::unique_ptr<Ticket> ticket(
      new Ticket(shared_from_this(), &peer, fd, Clock::now() + caps_.head_timeout));
  pending_.push_back(*ticket);
  peer.evictable.push_back(*ticket);
  ++peer.open;
  ++total_;
  arm_locked();
  return ticket;
}

std::size_t Admission::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// Takes the connection out of every list and count, then ends it through its descriptor.
void Admission::drop_locked(Ticket& t) {
  forget_locked(t);
  t.dropped_ = true;
  ::shutdown(t.fd_, SHUT_RDWR);
}

void Admission::forget_locked(Ticket& t) {
  if (t.queue_hook_.is_linked())
    (t.kind_ == Ticket::Kind::pending ? pending_ : unauthenticated_)
        .erase(QueueList::s_iterator_to(t));
  if (t.kind_ == Ticket::Kind::unauthenticated) --unauthenticated_count_;
  if (t.peer_hook_.is_linked()) t.peer_->evictable.erase(PeerList::s_iterator_to(t));
  if (t.sampled_hook_.is_linked()) sampled_.erase(SampledList::s_iterator_to(t));
  --total_;
  if (--t.peer_->open == 0) peers_.erase(t.peer_->address);
}

// Sampled from now on, ten times per write time limit; the limit runs from now.
void Admission::sample_from_now_locked(Ticket& t) {
  if (t.sampled_hook_.is_linked()) return;
  const auto now = Clock::now();
  t.progress_at_ = now;
  t.next_sample_ = now + sample_interval();
  // Every sample is due one interval after it was set, so the list stays in order.
  sampled_.push_back(t);
  arm_locked();
}

// Progress is a byte taken since the last sample, or nothing owed at all: a connection that
// waits for its peer to speak, or for the key check, is not stalled.
bool Admission::stalled_locked(Ticket& t, Clock::time_point now) {
  const auto progress = peer_progress(t.fd_);
  if (!progress || !progress->owed || progress->taken != t.taken_) {
    if (progress) t.taken_ = progress->taken;
    t.progress_at_ = now;
    return false;
  }
  return now - t.progress_at_ >= caps_.write_timeout;
}

// A tenth of the limit: a stalled peer is dropped within 10 % past it.
Admission::Clock::duration Admission::sample_interval() const {
  return std::max<Clock::duration>(caps_.write_timeout / 10, std::chrono::milliseconds(1));
}

// One timer for every time limit: heads expire in the order of their list, and samples are
// taken in the order of theirs.
void Admission::arm_locked() {
  if (!timer_) return;
  auto next = Clock::time_point::max();
  if (!pending_.empty()) next = pending_.front().deadline_;
  if (!sampled_.empty()) next = std::min(next, sampled_.front().next_sample_);
  if (next >= armed_for_) return;
  armed_for_ = next;
  timer_->expires_at(next);
  timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->sweep();
  });
}

void Admission::sweep() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  armed_for_ = Clock::time_point::max();
  while (!pending_.empty() && pending_.front().deadline_ <= now) drop_locked(pending_.front());
  // Samples due within a quarter interval are taken now too, so that many connections cost a few
  // wake-ups per interval rather than one each.
  const auto interval = sample_interval();
  const auto horizon = now + interval / 4;
  while (!sampled_.empty() && sampled_.front().next_sample_ <= horizon) {
    Ticket& t = sampled_.front();
    sampled_.pop_front();
    if (stalled_locked(t, now)) {
      drop_locked(t);
      continue;
    }
    t.next_sample_ = now + interval;
    sampled_.push_back(t);
  }
  arm_locked();
}

}  // namespace vorda::p2p
