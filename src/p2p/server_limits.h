#pragma once
// What the sharing server grants its peers: time limits, sizes and connection caps. It faces
// every host on the local network, so nothing a peer sends may hold a connection or memory
// unbounded, and no host (nor a few hundred of them) with slow, silent or keyless connections may
// keep a paired device from its share.
//
// How the caps keep that promise (see admission.h): a connection counts against the caps from
// its accept to its close. One whose head is still unfinished, and a transfer session that has
// not yet proved a key, can be evicted: when a cap is reached the oldest such connection goes to
// make room for the new one (the peer's own oldest first when the peer is at its cap), so a peer
// that sends its head at once is always taken in. A connection whose head is complete is never
// evicted; it ends by its answer or by a time limit.

#include <sys/resource.h>

#include <chrono>
#include <cstddef>

namespace vorda::p2p {

struct ServerLimits {
  // A head is at most 8 KiB; on a LAN that takes milliseconds, and a paired device sends it at
  // once. 3 s leaves room for a retransmission or two on a poor Wi-Fi link and frees the slot of a
  // silent or dripping connection soon.
  std::chrono::milliseconds head_timeout{3'000};
  // A peer must take what it is sent: a connection (an answer, or a transfer session) that owes
  // its peer bytes and sees none of them taken for this long is dropped, within a tenth of it.
  // Taken means acknowledged by the peer's TCP, as the kernel counts it, however the socket's
  // writability comes and goes; counted from the last byte taken, not from the start, so that a
  // large share over a slow link (or to many devices at once, each getting a small part of the
  // link) still goes out whole. A connection that owes nothing (waiting for the peer to speak,
  // or for the key check) is never stalled.
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::milliseconds auth_timeout{10'000};
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds accept_backoff{100};
  std::size_t max_head_bytes = 8 * 1024;
  // Until a peer proves a session key, a transfer message is held to a few KiB: an `auth`
  // message is a few hundred bytes, and every host on the network may open sessions without a
  // key, so a full-size message from each would put their sum in this process's memory.
  std::size_t max_unauthenticated_message_bytes = 4 * 1024;
  std::size_t max_message_bytes = 8 * 1024 * 1024;
  // All connections at once. A connection costs a descriptor, a few hundred bytes, and at most
  // `max_head_bytes` while its head comes in (a silent one holds no buffer), so 4096 of them are
  // 32 MiB at the very worst. Far above what a household's devices open, and above 256 devices
  // fetching at once with room to spare for a crowd of hostile ones. Lowered to fit the
  // descriptors the process may open (descriptor_reserve below).
  std::size_t max_connections = 4096;
  // One address: a household behind one NAT address is many devices, so this is well above what
  // such a household opens; it stops one host from taking every slot, since a host at its cap
  // evicts its own oldest unfinished connection rather than another's.
  std::size_t max_connections_per_peer = 256;
  // Transfer sessions that have not proved a key yet, all peers together. A paired device proves
  // its key within a round trip of the handshake; more than a few dozen such sessions at once is
  // not a household's traffic. The oldest of them goes first.
  std::size_t max_unauthenticated_sessions = 32;
  // Descriptors kept for the rest of the program (databases, files served to the web view,
  // downloads, the display and bus connections) when the connection cap is fitted to the
  // process's descriptor limit.
  std::size_t descriptor_reserve = 512;
};

// The caps in force, fitted to what the process may open.
struct ConnectionCaps {
  std::size_t total = 0;
  std::size_t per_peer = 0;
  std::size_t unauthenticated_sessions = 0;
  std::chrono::milliseconds head_timeout{};
  std::chrono::milliseconds write_timeout{};
};

// The caps of `limits` with the total kept below `open_files` (the descriptor limit in force):
// `descriptor_reserve` stays free, or half of a limit too small for that; never below one.
ConnectionCaps caps_within(const ServerLimits& limits, rlim_t open_files);

// Raises the soft descriptor limit toward the hard one, as far as the caps of `limits` want, and
// answers the soft limit in force afterwards. A soft limit of 1024 is a default kept for programs
// that use select(); nothing in this process does.
rlim_t raise_descriptor_limit(const ServerLimits& limits);

}  // namespace vorda::p2p
