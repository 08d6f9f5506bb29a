#pragma once
// This device's IPv4 addresses, the default-route address first, then every adapter address in
// the order getifaddrs gives them; no loopback, no repeats. Blocks only for a few system calls;
// takes no lock, so callers may hold the state's lock around it.

#include <string>
#include <vector>

namespace vorda::p2p {

std::vector<std::string> local_addresses();

}  // namespace vorda::p2p
