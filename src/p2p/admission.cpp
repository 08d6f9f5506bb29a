#include "p2p/admission.h"

#include <sys/socket.h>

#include <algorithm>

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
  while (a.unauthenticated_count_ > a.caps_.unauthenticated_sessions)
    a.drop_locked(a.unauthenticated_.front());
  return true;
}

void Admission::Ticket::authenticated() { established(); }

void Admission::Ticket::writing() {
  Admission& a = *owner_;
  std::lock_guard lock(a.mutex_);
  if (dropped_) return;
  if (writing_hook_.is_linked()) a.writing_.erase(WritingList::s_iterator_to(*this));
  deadline_ = Clock::now() + a.caps_.write_timeout;
  a.writing_.push_back(*this);
  a.arm_locked();
}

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
  if (t.writing_hook_.is_linked()) writing_.erase(WritingList::s_iterator_to(t));
  --total_;
  if (--t.peer_->open == 0) peers_.erase(t.peer_->address);
}

// One timer for every time limit: heads and answers each expire in the order of their lists.
void Admission::arm_locked() {
  if (!timer_) return;
  auto next = Clock::time_point::max();
  if (!pending_.empty()) next = pending_.front().deadline_;
  if (!writing_.empty()) next = std::min(next, writing_.front().deadline_);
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
  while (!writing_.empty() && writing_.front().deadline_ <= now) drop_locked(writing_.front());
  arm_locked();
}

}  // namespace vorda::p2p
