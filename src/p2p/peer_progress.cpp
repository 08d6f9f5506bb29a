// Apart from the rest of the server: the kernel's tcp_info, which has the counters needed here,
// cannot be included beside the C library's shorter one that Asio brings in.
#include "p2p/peer_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vorda::p2p {

std::optional<PeerProgress> peer_progress(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)
    return std::nullopt;
  // Segments in flight and bytes not yet sent: the peer still owes us its taking of them.
  return PeerProgress{info.tcpi_bytes_acked, info.tcpi_unacked > 0 || info.tcpi_notsent_bytes > 0};
}

}  // namespace vorda::p2p
