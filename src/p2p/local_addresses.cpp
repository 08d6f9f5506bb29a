/*
 * Gathers IPv4 addresses as text from two sources into one list: the source address the kernel
 * picks for a routed destination, then the address of each interface. Both pass through one filter
 * that drops loopback and repeats, so the order of the two calls alone decides which address
 * leads. A system call that fails skips only its own source, so a caller may get a short or empty
 * list but no error.
 */
#include "p2p/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vorda::p2p {

namespace {

void add_unique(std::vector<std::string>& list, const in_addr& address) {
  if ((ntohl(address.s_addr) >> 24) == 127) return;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return;
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// Connecting a UDP socket sends nothing: it only makes the kernel pick the outgoing interface
// for the destination and give the socket that interface's address.
void add_default_route_address(std::vector<std::string>& list) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &probe.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The order matters: until connect has chosen a route, getsockname would still report the
  // wildcard 0.0.0.0. With no route connect fails and nothing is added.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    add_unique(list, local.sin_addr);
  }
  ::close(fd);
}

void add_adapter_addresses(std::vector<std::string>& list) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return;
  for (const ifaddrs* a = all; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so it is tested before the family is
    // read.
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
      add_unique(list, reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(all);
}

}  // namespace

std::vector<std::string> local_addresses() {
  std::vector<std::string> list;
  add_default_route_address(list);
  add_adapter_addresses(list);
  return list;
}

}  // namespace vorda::p2p
