/*
 * Raises the process's descriptor limit as far as the hard limit allows, and derives from a given
 * limit the connection caps that fit it.
 */
#include "p2p/server_limits.h"

#include <algorithm>

namespace vorda::p2p {

ConnectionCaps caps_within(const ServerLimits& limits, rlim_t open_files) {
  std::size_t room = limits.max_connections;
  if (open_files != RLIM_INFINITY) {
    const auto files = static_cast<std::size_t>(open_files);
    const std::size_t reserve = limits.descriptor_reserve;
    // With a reserve of 512, 4608 files leave room for 4096 connections, while 1024 files are not
    // more than twice the reserve and are halved to 512.
    room = files > 2 * reserve ? files - reserve : files / 2;
  }
  ConnectionCaps caps;
  caps.total = std::max<std::size_t>(1, std::min(limits.max_connections, room));
  caps.per_peer = std::max<std::size_t>(1, std::min(limits.max_connections_per_peer, caps.total));
  caps.unauthenticated_sessions =
      std::max<std::size_t>(1, std::min(limits.max_unauthenticated_sessions, caps.total));
  caps.head_timeout = limits.head_timeout;
  caps.write_timeout = limits.write_timeout;
  return caps;
}

rlim_t raise_descriptor_limit(const ServerLimits& limits) {
  rlimit now{};
  // 0 stands for a limit that cannot be read; caps_within() turns it into caps of one.
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  const rlim_t wanted = static_cast<rlim_t>(limits.max_connections + limits.descriptor_reserve);
  if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < wanted) {
    rlimit raised = now;
    raised.rlim_cur = now.rlim_max == RLIM_INFINITY ? wanted : std::min(now.rlim_max, wanted);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) now = raised;
  }
  return now.rlim_cur;
}

}  // namespace vorda::p2p
