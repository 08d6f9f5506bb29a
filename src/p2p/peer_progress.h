#pragma once
// What the kernel has handed to the peer of a TCP connection: the measure of a reader's progress.
// A socket's writability is no such measure: the kernel reports a TCP socket writable only once
// much of its send buffer (megabytes, autotuned) is free again, so a peer that reads slowly but
// steadily would look stalled between two such reports.

#include <cstdint>
#include <optional>

namespace vorda::p2p {

struct PeerProgress {
  std::uint64_t taken = 0;  // bytes the peer has acknowledged since the connection opened
  bool owed = false;        // bytes written to the socket that the peer has not taken yet
};

// None for a descriptor that is no TCP socket (or a kernel too old to say).
std::optional<PeerProgress> peer_progress(int fd);

}  // namespace vorda::p2p
